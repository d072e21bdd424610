#pragma once
// The values every registered-account operation shares: the 16-byte account id, levels, the
// generic wallop preference and the credential encodings with their stored texts. Pure; the
// account store and its callers use them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/db/random_uuid.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::accounts {

// users.id: a version-4 UUID in network byte order.
using AccountId = db::RowId;

inline db::BlobView account_id_blob(const AccountId& id) {
  return db::BlobView{std::span<const std::uint8_t>(id.data(), id.size())};
}

// A stored id of any other length than 16 is a damaged row: InvalidStoredAccount.
[[nodiscard]] std::expected<AccountId, db::StoreError> stored_account_id(std::span<const std::uint8_t> blob);

// The hyphenated lower-case text of an id (8-4-4-4-12 hex digits).
std::string account_id_text(const AccountId& id);

// Levels 0 (Leech) to 5 (Console); a stored level above this is a damaged row.
inline constexpr std::int64_t kMaxAccountLevel = 5;

enum class WallopPreference : std::uint8_t { Visible, Hidden };

inline constexpr std::string_view kVisibleWallopText = "visible";
inline constexpr std::string_view kHiddenWallopText = "hidden";

inline constexpr std::string_view wallop_preference_text(WallopPreference preference) {
  return preference == WallopPreference::Hidden ? kHiddenWallopText : kVisibleWallopText;
}

// Exactly "visible" or "hidden"; a NULL or any other text is InvalidWallopPreference.
[[nodiscard]] std::expected<WallopPreference, db::StoreError> parse_wallop_preference(
    const std::optional<std::string>& text);

enum class CredentialEncoding : std::uint8_t { Raw, SlavanapEncoded };

inline constexpr bool is_slavanap(CredentialEncoding encoding) {
  return encoding == CredentialEncoding::SlavanapEncoded;
}

// Exactly "raw" or "slavanap_encoded"; any other text is InvalidStoredAccount.
[[nodiscard]] std::expected<CredentialEncoding, db::StoreError> parse_credential_encoding(std::string_view text);

// The stored kind must be accepted for the encoding: "normal" with either, "generated" only
// with "raw". InvalidStoredAccount otherwise.
[[nodiscard]] std::expected<void, db::StoreError> check_kind_for_encoding(std::string_view kind,
                                                            CredentialEncoding encoding);

// Fails with AccountNotFound unless a present (registered) account has this id.
[[nodiscard]] std::expected<void, db::StoreError> require_present_account(db::Connection& connection,
                                                            const AccountId& id);

}  // namespace korvane::accounts

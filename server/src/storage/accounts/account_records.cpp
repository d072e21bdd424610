#include "storage/accounts/account_records.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "storage/accounts/credentials/password_kind.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "hex_text.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kPresentAccount =
    "SELECT 1 FROM users JOIN registration_presence ON registration_presence.user_id = users.id "
    "WHERE users.id = ?1 AND registration_presence.present = 1";

}  // namespace

std::expected<AccountId, db::StoreError> stored_account_id(std::span<const std::uint8_t> blob) {
  AccountId id{};
  if (blob.size() != id.size())
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  std::copy(blob.begin(), blob.end(), id.begin());
  return id;
}

std::string account_id_text(const AccountId& id) {
  return encoding::format_hyphenated_uuid(id);
}

std::expected<WallopPreference, db::StoreError> parse_wallop_preference(
    const std::optional<std::string>& text) {
  if (text == kVisibleWallopText) return WallopPreference::Visible;
  if (text == kHiddenWallopText) return WallopPreference::Hidden;
  return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidWallopPreference));
}

std::expected<CredentialEncoding, db::StoreError> parse_credential_encoding(std::string_view text) {
  if (text == security::kRawCredentialEncoding) return CredentialEncoding::Raw;
  if (text == security::kSlavanapCredentialEncoding) return CredentialEncoding::SlavanapEncoded;
  return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
}

std::expected<void, db::StoreError> check_kind_for_encoding(std::string_view kind,
                                                            CredentialEncoding encoding) {
  return check_password_kind(kind, /*refuse_generated=*/is_slavanap(encoding));
}

std::expected<void, db::StoreError> require_present_account(db::Connection& connection,
                                                            const AccountId& id) {
  auto present = db::absent_when_no_row(db::query_single_row(
      connection, kPresentAccount, {account_id_blob(id)}, db::read_integer_column));
  if (!present) return std::unexpected(std::move(present.error()));
  if (!present->has_value())
    return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
  return {};
}

}  // namespace korvane::accounts

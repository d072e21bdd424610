#pragma once
// The read side of the account store: a registered account by name key, the password check
// against its stored credential, and small lookups by id. Reads only, no transaction, no clock;
// the login, whois, the admin console and the login event handlers call them on the blocking
// pool. The forms taking a connection read inside the caller's transaction; the others borrow a
// reader, and the password checks give it back before they hash.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

struct RegisteredUser {
  AccountId id{};
  std::string username;
  std::uint8_t level = 0;
  WallopPreference wallop_preference = WallopPreference::Visible;
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint64_t state_bits = 0;

  friend bool operator==(const RegisteredUser&, const RegisteredUser&) = default;
};

// The statement of find_registered_user_by_key (the storage benchmark measures it bare too).
inline constexpr std::string_view kFindRegisteredUserByKey =
    "SELECT users.id, users.username, users.username_key_version, users.level, "
    "user_state.generic_wallop_preference, user_link_sync.downloads, user_link_sync.uploads, "
    "user_link_sync.state_bits FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id LEFT JOIN user_state ON user_state.user_id = "
    "users.id LEFT JOIN user_link_sync ON user_link_sync.user_id = users.id WHERE "
    "users.username_key = ?1 AND registration_presence.present = 1";

enum class PasswordCheck : std::uint8_t { Rejected = 0, Verified = 1, EmptyCredential = 2 };

// The present account whose name key is the given one (callers fold with lowercase_chars
// first); none when there is no such account. A key version other than 1 is InvalidSchema, a
// missing or unknown wallop preference InvalidWallopPreference, a bad id or level or a NULL
// counter InvalidStoredAccount, a negative counter InvalidSchema.
[[nodiscard]] std::expected<std::optional<RegisteredUser>, db::StoreError> find_registered_user_by_key(
    const db::MainDatabase& database, std::string_view name_key);
[[nodiscard]] std::expected<std::optional<RegisteredUser>, db::StoreError> find_registered_user_by_key(
    db::Connection& connection, std::string_view name_key);

// Verified when the password's credential form for the account's encoding verifies against the
// stored hash; otherwise EmptyCredential when the account holds the SlavaNap form of the empty
// password (a first login may claim it), else Rejected. An absent or unregistered account is
// Rejected. A stored encoding, kind or hash that does not read is InvalidStoredAccount.
[[nodiscard]] std::expected<PasswordCheck, db::StoreError> check_account_password(
    const db::MainDatabase& database, const AccountId& id, std::string_view password);

// The same check, with the encoding of the credential it was made against (Raw when the account
// was not found), so that the login can tell a SlavaNap-form match from a direct one.
struct PasswordCheckDetail {
  PasswordCheck check = PasswordCheck::Rejected;
  CredentialEncoding encoding = CredentialEncoding::Raw;
};
[[nodiscard]] std::expected<PasswordCheckDetail, db::StoreError> check_account_password_detail(
    const db::MainDatabase& database, const AccountId& id, std::string_view password);

[[nodiscard]] std::expected<std::optional<std::string>, db::StoreError> find_registered_username_by_id(
    const db::MainDatabase& database, const AccountId& id);

// A stored level above 5 is InvalidStoredAccount.
[[nodiscard]] std::expected<std::optional<std::uint8_t>, db::StoreError> read_account_level(
    const db::MainDatabase& database, const AccountId& id);

// Present accounts below level 5 (Console accounts are never counted).
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> count_registered_accounts(
    const db::MainDatabase& database);

// The credential check on an open connection, shared with the writes that decide on it.
struct StoredCredential {
  std::string password_hash;
  std::string password_kind;
  CredentialEncoding encoding = CredentialEncoding::Raw;

  friend bool operator==(const StoredCredential&, const StoredCredential&) = default;
};
// The present account's credential row with its encoding and kind checked; none without a row.
[[nodiscard]] std::expected<std::optional<StoredCredential>, db::StoreError> read_stored_credential(
    db::Connection& connection, const AccountId& id);
// Whether the password, in the credential form of the stored encoding, verifies.
[[nodiscard]] std::expected<bool, db::StoreError> credential_matches(const StoredCredential& stored,
                                                       std::string_view password);
// check_account_password_detail on a credential already read (none: the account was not
// found). Costly (Argon2id) and without any connection: run it after the read is over.
[[nodiscard]] std::expected<PasswordCheckDetail, db::StoreError> check_password_detail(
    const std::optional<StoredCredential>& stored, std::string_view password);

}  // namespace korvane::accounts

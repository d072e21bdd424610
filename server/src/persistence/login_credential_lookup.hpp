#pragma once
// The read side of the account store: a registered account by name key, the password check
// against its stored credential, and small lookups by id. Reads only, no transaction, no clock;
// the login, whois, the admin console and the login event handlers call them on the blocking
// pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/account_records.hpp"
#include "persistence/main_database.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {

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

enum class PasswordCheck : std::uint8_t { Rejected = 0, Verified = 1, EmptyCredential = 2 };

// The present account whose name key is the given one (callers fold with lowercase_chars
// first); none when there is no such account. A key version other than 1 is InvalidSchema, a
// missing or unknown wallop preference InvalidWallopPreference, a bad id or level or a NULL
// counter InvalidStoredAccount, a negative counter InvalidSchema.
std::expected<std::optional<RegisteredUser>, StoreError> find_registered_user_by_key(
    const MainDatabase& database, std::string_view name_key);

// Verified when the password's credential form for the account's encoding verifies against the
// stored hash; otherwise EmptyCredential when the account holds the SlavaNap form of the empty
// password (a first login may claim it), else Rejected. An absent or unregistered account is
// Rejected. A stored encoding, kind or hash that does not read is InvalidStoredAccount.
std::expected<PasswordCheck, StoreError> check_account_password(const MainDatabase& database,
                                                                const AccountId& id,
                                                                std::string_view password);

// The same check, with the encoding of the credential it was made against (Raw when the account
// was not found), so that the login can tell a SlavaNap-form match from a direct one.
struct PasswordCheckDetail {
  PasswordCheck check = PasswordCheck::Rejected;
  CredentialEncoding encoding = CredentialEncoding::Raw;
};
std::expected<PasswordCheckDetail, StoreError> check_account_password_detail(
    const MainDatabase& database, const AccountId& id, std::string_view password);

std::expected<std::optional<std::string>, StoreError> find_registered_username_by_id(
    const MainDatabase& database, const AccountId& id);

// A stored level above 5 is InvalidStoredAccount.
std::expected<std::optional<std::uint8_t>, StoreError> read_account_level(
    const MainDatabase& database, const AccountId& id);

// Present accounts below level 5 (Console accounts are never counted).
std::expected<std::uint64_t, StoreError> count_registered_accounts(const MainDatabase& database);

// The credential check on an open connection, shared with the writes that decide on it.
struct StoredCredential {
  std::string password_hash;
  std::string password_kind;
  CredentialEncoding encoding = CredentialEncoding::Raw;
};
// The present account's credential row with its encoding and kind checked; none without a row.
std::expected<std::optional<StoredCredential>, StoreError> read_stored_credential(
    Connection& connection, const AccountId& id);
// Whether the password, in the credential form of the stored encoding, verifies.
std::expected<bool, StoreError> credential_matches(const StoredCredential& stored,
                                                   std::string_view password);

}  // namespace korvane::persistence

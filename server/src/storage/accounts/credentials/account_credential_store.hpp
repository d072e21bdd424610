#pragma once
// Password writes on one registered account, addressed by id: set or clear it (admin console),
// store a prepared credential, and the claim at login. Each follows the account write frame
// (checks, auth revision clock, BEGIN IMMEDIATE ... COMMIT). Callers run them on the blocking
// pool. The account's hash and its sealed link credential always change together.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::accounts {

// A credential form ready to store: its Argon2id hash and its bytes sealed under the
// application key.
struct PreparedCredential {
  std::string password_hash;
  security::SealedValue sealed;
};

// How costly the hash of a prepared credential is. Quick is the first hash of credentials that
// arrive by the thousand already in SlavaNap form (a link's account list, an installation's
// users); the hardening task rehashes those at the full cost later (credential_hardening.hpp).
enum class CredentialHashCost : std::uint8_t { Full, Quick };

// Hashes and seals a credential form (PasswordHash, Encryption).
[[nodiscard]] std::expected<PreparedCredential, db::StoreError> prepare_credential(
    const security::ApplicationKey& key, std::string_view credential,
    CredentialHashCost cost = CredentialHashCost::Full);
// The same, loading the application key first.
[[nodiscard]] std::expected<PreparedCredential, db::StoreError> prepare_credential(
    const db::MainDatabase& database, std::string_view credential);

// Inside the caller's transaction: the account's sealed link credential, its encoding and who
// set it; last_seen moves forward. Only a sealed value is accepted: the credential is never
// stored in the clear. A changed-row count other than 1 is InvalidSchema.
[[nodiscard]] std::expected<void, db::StoreError> store_link_credential(db::Connection& connection,
                                                          const AccountId& id,
                                                          const security::SealedValue& sealed,
                                                          CredentialEncoding encoding,
                                                          std::string_view actor);

// Inside the caller's transaction: the account's password hash, kind "normal". A changed-row
// count other than 1 is AccountNotFound.
[[nodiscard]] std::expected<void, db::StoreError> update_account_password_hash(db::Connection& connection,
                                                                 const AccountId& id,
                                                                 std::string_view password_hash);

// Inside the caller's transaction: removes the account's pending temporary password; returns the
// number of rows removed.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> drop_pending_reissue(db::Connection& connection,
                                                                 const AccountId& id);

// A new password typed by an administrator, stored as a "raw" credential. The password rule
// applies (InvalidPassword); a pending temporary password of the account is dropped.
[[nodiscard]] std::expected<void, db::StoreError> set_account_password(const db::MainDatabase& database,
                                                         const AccountId& id,
                                                         std::string_view password,
                                                         std::string_view actor);

// Stores the SlavaNap form of the empty password: the account may be claimed by its next login.
[[nodiscard]] std::expected<void, db::StoreError> clear_account_password(const db::MainDatabase& database,
                                                           const AccountId& id,
                                                           std::string_view actor);

// Stores an already hashed and sealed credential on a present account (AccountNotFound
// otherwise) and drops its pending temporary password.
[[nodiscard]] std::expected<void, db::StoreError> store_account_credential(const db::MainDatabase& database,
                                                             const AccountId& id,
                                                             const PreparedCredential& credential,
                                                             CredentialEncoding encoding,
                                                             std::string_view actor);

enum class ClaimMode : std::uint8_t {
  // Replace the credential unless the new password already verifies against it.
  UnlessCurrent,
  // Replace it only while the account holds the empty SlavaNap credential.
  EmptyCredentialOnly,
};

// Stores a typed password as the account's "raw" credential, under the mode's condition, and
// returns true when nothing was written. This authenticates nobody: UnlessCurrent overwrites
// any credential. Call it only after the user was authenticated some other way (a verified
// CryptID password, a redeemed reissue), or with EmptyCredentialOnly right after
// check_account_password answered EmptyCredential. The short password rule applies.
[[nodiscard]] std::expected<bool, db::StoreError> claim_account_password(const db::MainDatabase& database,
                                                           const AccountId& id,
                                                           std::string_view password,
                                                           ClaimMode mode);

enum class ClaimResult : std::uint8_t { Changed, Unchanged };

// Compare-and-set claim of a legacy credential at login: stores the typed password as the
// account's "raw" credential only while the account still holds exactly the credential the
// login decision read (`seen`); any other credential (already claimed, changed meanwhile) is
// Unchanged and stays. An absent or unregistered account is AccountNotFound; the short
// password rule applies (InvalidPassword). The hash is computed before the write lock.
[[nodiscard]] std::expected<ClaimResult, db::StoreError> claim_seen_credential(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    const StoredCredential& seen);

}  // namespace korvane::accounts

#pragma once
// Writes that create an account or overwrite it as a whole, for the registration handlers:
// register a new name, re-register an unregistered one under its old id, or update a registered
// one that the caller read before. Runs on the blocking pool under the auth revision clock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::accounts {

struct ExpectedAccount {
  AccountId id{};
  std::uint8_t level = 0;
};

struct AccountWrite {
  std::uint8_t level = 0;
  // The account the caller read before; none for a new registration.
  std::optional<ExpectedAccount> expected;
  std::string username;
  // The credential form to store: already the SlavaNap form when slavanap_encoded is set.
  protocol::SecretBytes credential;
  std::string created_by;
  std::string last_set_by;
  AccountId new_id{};  // a random version-4 UUID for a brand-new account
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  bool slavanap_encoded = false;
  // None keeps what the row holds ("visible" for a new account).
  std::optional<WallopPreference> wallop_preference;
};

// Returns the id written: new_id for a new account, the stored id otherwise. A name registered
// already (without expectation), or an expectation that does not hold (other id, level changed,
// not registered) is AccountNotFound and changes nothing.
[[nodiscard]] std::expected<AccountId, db::StoreError> register_or_update_account(
    const db::MainDatabase& database, const AccountWrite& write);

// Inside the caller's transaction: resets an unregistered account before it is registered
// again (kind, enabled, wallop preference, counters, addresses, friends, recovery rows, online
// rate and a fresh points row). A reset row that does not change is InvalidStoredAccount.
[[nodiscard]] std::expected<void, db::StoreError> reset_account_for_reregistration(db::Connection& connection,
                                                                     const AccountId& id,
                                                                     std::string_view actor);

// The found row of read_account_presence_by_key with its id and level checked.
struct CheckedPresence {
  AccountId id{};
  bool present = false;
  std::uint8_t level = 0;
  std::string password_kind;
};
[[nodiscard]] std::expected<std::optional<CheckedPresence>, db::StoreError> read_checked_presence(
    db::Connection& connection, std::string_view name_key);

}  // namespace korvane::accounts

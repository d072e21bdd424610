#pragma once
// Level change and unregistration of one registered account, under the auth revision clock.
// Callers: the operator commands, the linked-server events and the admin console, on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// Compare-and-set: the level changes only while it still is `expected_level`. An absent or
// unregistered account, or a level changed meanwhile, is AccountNotFound (re-read and retry).
[[nodiscard]] std::expected<void, db::StoreError> set_account_level(const db::MainDatabase& database,
                                                      const AccountId& id,
                                                      std::uint8_t expected_level,
                                                      std::uint8_t new_level,
                                                      std::string_view actor);

// Marks the account unregistered and drops its recovery address, pending reissue and online
// rate; every other row stays for a later re-registration. AccountNotFound when it was not
// registered.
[[nodiscard]] std::expected<void, db::StoreError> unregister_account(const db::MainDatabase& database,
                                                       const AccountId& id);

}  // namespace korvane::accounts

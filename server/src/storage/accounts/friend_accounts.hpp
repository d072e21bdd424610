#pragma once
// The server's friend list (friend_accounts): a set of registered accounts that the login, link
// and sweep logic treat as friends of the server. Callers: the friend command, the admin console,
// the login check and the linked-server events, on the blocking pool.

#include <expected>
#include <string>
#include <vector>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// Puts the present account on the list or takes it off; true when that changed a row.
// AccountNotFound for an account that is not registered.
[[nodiscard]] std::expected<bool, db::StoreError> set_friend_account(const db::MainDatabase& database,
                                                       const AccountId& id, bool on_list);

// The user names of the present friends, in name-key order.
[[nodiscard]] std::expected<std::vector<std::string>, db::StoreError> list_friend_account_names(
    const db::MainDatabase& database);

// Whether the account is on the list and registered.
[[nodiscard]] std::expected<bool, db::StoreError> is_friend_account(const db::MainDatabase& database,
                                                      const AccountId& id);
[[nodiscard]] std::expected<bool, db::StoreError> is_friend_account(db::Connection& connection,
                                                      const AccountId& id);

}  // namespace korvane::accounts

#pragma once
// The orders of the last change of each account's level and password that this server applied,
// kept beside the accounts (table account_change_orders): the change's time in milliseconds on
// the server that made it, then that server's name. A write keeps the greater of the stored and
// the written order, so writes that reach the store out of turn leave the latest one.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// Which part of an account an order is of.
enum class AccountOrderPart : std::uint8_t { Level = 1, Password = 2 };

struct StoredAccountOrder {
  std::string name_key;  // the account's folded name
  std::int64_t millis = 0;
  std::string server;
};

// Keeps `order` for the account of `name_key` unless the stored one is greater or the same.
[[nodiscard]] std::expected<void, db::StoreError> keep_account_order(const db::MainDatabase& database,
                                                                     AccountOrderPart part,
                                                                     const StoredAccountOrder& order);

// Every stored order of one part, in name-key order.
[[nodiscard]] std::expected<std::vector<StoredAccountOrder>, db::StoreError> read_account_orders(
    const db::MainDatabase& database, AccountOrderPart part);

}  // namespace korvane::accounts

#include "storage/accounts/link_sync/account_change_order_rows.hpp"

#include "storage/db/statement.hpp"

namespace korvane::accounts {
namespace {

// A row of (change time, server name) is compared as the network compares orders: the time,
// then the name byte by byte (SQLite's binary collation).
constexpr std::string_view kKeepOrder =
    "INSERT INTO account_change_orders (username_key, part, change_ms, server_name) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(username_key, part) DO UPDATE SET change_ms = excluded.change_ms, server_name = "
    "excluded.server_name WHERE (excluded.change_ms, excluded.server_name) > (change_ms, server_name)";
constexpr std::string_view kReadOrders =
    "SELECT username_key, change_ms, server_name FROM account_change_orders WHERE part = ?1 ORDER BY username_key";

std::expected<StoredAccountOrder, db::SqliteError> read_order_row(const db::Row& row) {
  auto key = row.text(0);
  if (!key) return std::unexpected(std::move(key.error()));
  auto millis = row.integer(1);
  if (!millis) return std::unexpected(std::move(millis.error()));
  auto server = row.text(2);
  if (!server) return std::unexpected(std::move(server.error()));
  return StoredAccountOrder{std::move(*key), *millis, std::move(*server)};
}

}  // namespace

std::expected<void, db::StoreError> keep_account_order(const db::MainDatabase& database, AccountOrderPart part,
                                                       const StoredAccountOrder& order) {
  if (order.millis < 0 || order.server.empty()) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto written = db::execute_statement(
      *connection, kKeepOrder,
      {order.name_key, static_cast<std::int64_t>(part), order.millis, order.server});
  if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
  return {};
}

std::expected<std::vector<StoredAccountOrder>, db::StoreError> read_account_orders(const db::MainDatabase& database,
                                                                                   AccountOrderPart part) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kReadOrders, {static_cast<std::int64_t>(part)}, read_order_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace korvane::accounts

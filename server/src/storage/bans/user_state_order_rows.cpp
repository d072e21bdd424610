#include "storage/bans/user_state_order_rows.hpp"

#include <utility>

#include "storage/db/statement.hpp"

namespace korvane::bans {
namespace {

// Compared as the network compares orders: the time, then the name byte by byte (SQLite's
// binary collation).
constexpr std::string_view kKeepOrder =
    "INSERT INTO user_state_orders (kind, state_key, change_ms, server_name) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(kind, state_key) DO UPDATE SET change_ms = excluded.change_ms, server_name = "
    "excluded.server_name WHERE (excluded.change_ms, excluded.server_name) > (change_ms, server_name)";
constexpr std::string_view kForgetOld = "DELETE FROM user_state_orders WHERE change_ms < ?1";
constexpr std::string_view kReadOrders =
    "SELECT kind, state_key, change_ms, server_name FROM user_state_orders ORDER BY kind, state_key";

std::expected<StoredUserStateOrder, db::SqliteError> read_order_row(const db::Row& row) {
  auto kind = row.integer(0);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto key = row.text(1);
  if (!key) return std::unexpected(std::move(key.error()));
  auto millis = row.integer(2);
  if (!millis) return std::unexpected(std::move(millis.error()));
  auto server = row.text(3);
  if (!server) return std::unexpected(std::move(server.error()));
  return StoredUserStateOrder{*kind == 1 ? UserStateKind::Muzzle : UserStateKind::Ban, std::move(*key), *millis,
                              std::move(*server)};
}

}  // namespace

std::expected<void, db::StoreError> keep_user_state_order(const db::MainDatabase& database,
                                                          const StoredUserStateOrder& order) {
  if (order.millis < 0 || order.server.empty()) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  }
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto written = db::execute_statement(*connection, kKeepOrder,
                                       {static_cast<std::int64_t>(order.kind), order.key, order.millis, order.server});
  if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
  return {};
}

std::expected<std::vector<StoredUserStateOrder>, db::StoreError> read_user_state_orders(
    const db::MainDatabase& database, std::int64_t oldest_millis) {
  {
    auto connection = database.writer();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto forgotten = db::execute_statement(*connection, kForgetOld, {oldest_millis});
    if (!forgotten) return std::unexpected(db::StoreError(std::move(forgotten.error())));
  }
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kReadOrders, {}, read_order_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace korvane::bans

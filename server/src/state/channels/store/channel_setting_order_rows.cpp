#include "state/channels/store/channel_setting_order_rows.hpp"

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::channel {
namespace {

// A row of (change time, server name) is compared as the network compares orders: the time,
// then the name byte by byte (SQLite's binary collation).
constexpr std::string_view kKeepSettingOrder =
    "INSERT INTO channel_setting_orders (channel_key, part, change_ms, server_name) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(channel_key, part) DO UPDATE SET change_ms = excluded.change_ms, server_name = "
    "excluded.server_name WHERE (excluded.change_ms, excluded.server_name) > (change_ms, server_name)";
constexpr std::string_view kReadSettingOrders =
    "SELECT channel_key, part, change_ms, server_name FROM channel_setting_orders ORDER BY channel_key, part";
constexpr std::string_view kForgetSettingOrders = "DELETE FROM channel_setting_orders WHERE channel_key = ?1";

db::StoreError invalid_setting_order_input() { return db::StoreError(db::StoreErrorKind::InvalidAccountInput); }

std::expected<StoredSettingOrder, db::SqliteError> read_setting_order_row(const db::Row& row) {
  auto key = row.text(0);
  if (!key) return std::unexpected(std::move(key.error()));
  auto part = row.integer(1);
  if (!part) return std::unexpected(std::move(part.error()));
  auto millis = row.integer(2);
  if (!millis) return std::unexpected(std::move(millis.error()));
  auto server = row.text(3);
  if (!server) return std::unexpected(std::move(server.error()));
  return StoredSettingOrder{std::move(*key), static_cast<ChannelSettingPart>(*part), *millis, std::move(*server)};
}

}  // namespace

std::expected<void, db::StoreError> keep_channel_setting_orders(const db::MainDatabase& database,
                                                                const std::vector<StoredSettingOrder>& orders) {
  if (orders.empty()) return {};
  for (const StoredSettingOrder& order : orders) {
    if (order.channel_key.empty() || order.millis < 0 || order.server.empty()) return std::unexpected(invalid_setting_order_input());
  }
  return db::run_in_transaction(database, db::Access::Write, [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
    for (const StoredSettingOrder& order : orders) {
      auto written = db::execute_statement(
          connection, kKeepSettingOrder,
          {order.channel_key, static_cast<std::int64_t>(order.part), order.millis, order.server});
      if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
    }
    return {};
  });
}

std::expected<std::vector<StoredSettingOrder>, db::StoreError> read_channel_setting_orders(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kReadSettingOrders, {}, read_setting_order_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  return std::move(*rows);
}

std::expected<void, db::StoreError> forget_channel_setting_orders(const db::MainDatabase& database,
                                                                  std::string_view channel_key) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto deleted = db::execute_statement(*connection, kForgetSettingOrders, {std::string(channel_key)});
  if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
  return {};
}

}  // namespace korvane::channel

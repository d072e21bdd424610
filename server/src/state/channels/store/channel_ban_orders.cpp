#include "state/channels/store/channel_ban_orders.hpp"

#include <utility>

#include "state/channels/store/store_steps.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::channel {
namespace {

constexpr std::string_view kDeleteOrders = "DELETE FROM channel_ban_orders WHERE channel_key = ?1";
constexpr std::string_view kInsertOrder =
    "INSERT INTO channel_ban_orders (channel_key, ban_key, change_ms, server_name) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kReadOrders =
    "SELECT channel_key, ban_key, change_ms, server_name FROM channel_ban_orders ORDER BY channel_key, ban_key";

struct OrderRow {
  std::string channel_key;
  std::string ban_key;
  StoredChangeOrder order;
};

std::expected<OrderRow, db::SqliteError> read_order_row(const db::Row& row) {
  auto channel = row.text(0);
  if (!channel) return std::unexpected(std::move(channel.error()));
  auto ban = row.text(1);
  if (!ban) return std::unexpected(std::move(ban.error()));
  auto millis = row.integer(2);
  if (!millis) return std::unexpected(std::move(millis.error()));
  auto server = row.text(3);
  if (!server) return std::unexpected(std::move(server.error()));
  return OrderRow{std::move(*channel), std::move(*ban), StoredChangeOrder{*millis, std::move(*server)}};
}

bool valid(const StoredChangeOrder& order) { return order.millis >= 0 && !order.server.empty(); }

std::expected<void, ChannelStoreError> insert_order(db::Connection& connection, std::string_view channel_key,
                                                    std::string_view ban_key, const StoredChangeOrder& order) {
  auto inserted = db::execute_statement(connection, kInsertOrder,
                                        {std::string(channel_key), std::string(ban_key), order.millis, order.server});
  if (!inserted) return std::unexpected(ChannelStoreError::storage(std::move(inserted.error())));
  return {};
}

}  // namespace

std::expected<void, ChannelStoreError> replace_channel_ban_orders(const db::MainDatabase& database,
                                                                  std::string_view channel_key,
                                                                  const StoredBanOrders& orders) {
  if (channel_key.empty() || (orders.clear && !valid(*orders.clear))) {
    return std::unexpected(ChannelStoreError::invalid_channel(std::string(channel_key)));
  }
  for (const auto& [key, order] : orders.bans) {
    if (key.empty() || !valid(order)) return std::unexpected(ChannelStoreError::invalid_channel(key));
  }
  return store_steps::with_channel_writer(
      database, [&](db::Connection& connection) -> std::expected<void, ChannelStoreError> {
        auto deleted = db::execute_statement(connection, kDeleteOrders, {std::string(channel_key)});
        if (!deleted) return std::unexpected(ChannelStoreError::storage(std::move(deleted.error())));
        // The clear is kept under the empty key, which no ban text has.
        if (orders.clear) {
          if (auto kept = insert_order(connection, channel_key, "", *orders.clear); !kept) return kept;
        }
        for (const auto& [key, order] : orders.bans) {
          if (auto kept = insert_order(connection, channel_key, key, order); !kept) return kept;
        }
        return store_steps::run(connection, db::kCommit);
      });
}

std::expected<StoredChannelBanOrders, ChannelStoreError> load_channel_ban_orders(const db::MainDatabase& database) {
  auto lease = database.reader();
  if (!lease) return std::unexpected(ChannelStoreError::persistence(std::move(lease.error())));
  auto rows = db::query_rows(lease->connection(), kReadOrders, {}, read_order_row);
  if (!rows) return std::unexpected(ChannelStoreError::storage(std::move(rows.error())));
  StoredChannelBanOrders stored;
  for (OrderRow& row : *rows) {
    StoredBanOrders& channel = stored[row.channel_key];
    if (row.ban_key.empty()) {
      channel.clear = std::move(row.order);
    } else {
      channel.bans.insert_or_assign(std::move(row.ban_key), std::move(row.order));
    }
  }
  return stored;
}

}  // namespace korvane::channel

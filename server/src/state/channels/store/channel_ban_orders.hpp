#pragma once
// The orders of a registered channel's bans in main.sqlite (channel_ban_orders): for each ban
// text the channel holds or held (its key: the text in ASCII lower case) the order of the change
// that last named it (its time in milliseconds, then the name of the server that made it), and
// under the empty key the order of the last clear of every ban. A restart brings them back with
// the ban list, so a copy from before a split never wins over a later ban or removal.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "state/channels/store/channel_store_error.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::channel {

struct StoredChangeOrder {
  std::int64_t millis = 0;
  std::string server;
  friend bool operator==(const StoredChangeOrder&, const StoredChangeOrder&) = default;
};

struct StoredBanOrders {
  std::map<std::string, StoredChangeOrder, std::less<>> bans;  // by ban key
  std::optional<StoredChangeOrder> clear;
  friend bool operator==(const StoredBanOrders&, const StoredBanOrders&) = default;
};

// By channel key.
using StoredChannelBanOrders = std::map<std::string, StoredBanOrders, std::less<>>;

// Replaces every order kept for the channel of that key with `orders`, in one transaction. An
// order with a negative time or no server name, or an empty ban key, is InvalidChannel.
[[nodiscard]] std::expected<void, ChannelStoreError> replace_channel_ban_orders(const db::MainDatabase& database,
                                                                                std::string_view channel_key,
                                                                                const StoredBanOrders& orders);

[[nodiscard]] std::expected<StoredChannelBanOrders, ChannelStoreError> load_channel_ban_orders(
    const db::MainDatabase& database);

}  // namespace korvane::channel

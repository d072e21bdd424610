#pragma once
// The orders of the last change of each setting of a registered channel that this server
// applied, kept beside the channel (table channel_setting_orders): the change's time in
// milliseconds on the server that made it, then that server's name. A restart brings each order
// back with the stored value, so that a copy from before the restart never wins over a change
// made elsewhere meanwhile, and a later one made here still wins over older ones. A write keeps
// the greater of the stored and the written order; rows are keyed by the channel's key, so they
// outlive the rewrite of the channel's row. Every function blocks: callers run it on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::channel {

// Which setting an order is of: the topic, the PRIVATE, MODERATED and TOPIC letters, the member
// limit, the channel level.
enum class ChannelSettingPart : std::uint8_t {
  Topic = 1,
  PrivateLetter = 2,
  ModeratedLetter = 3,
  TopicLetter = 4,
  Limit = 5,
  Level = 6,
};

struct StoredSettingOrder {
  std::string channel_key;
  ChannelSettingPart part = ChannelSettingPart::Topic;
  std::int64_t millis = 0;
  std::string server;
  friend bool operator==(const StoredSettingOrder&, const StoredSettingOrder&) = default;
};

// Keeps each order unless the stored one of its channel and part is greater or the same, in one
// transaction.
[[nodiscard]] std::expected<void, db::StoreError> keep_channel_setting_orders(
    const db::MainDatabase& database, const std::vector<StoredSettingOrder>& orders);

// Every stored order, by channel key and part.
[[nodiscard]] std::expected<std::vector<StoredSettingOrder>, db::StoreError> read_channel_setting_orders(
    const db::MainDatabase& database);

// Forgets the orders of a channel that is no longer registered here.
[[nodiscard]] std::expected<void, db::StoreError> forget_channel_setting_orders(const db::MainDatabase& database,
                                                                               std::string_view channel_key);

}  // namespace korvane::channel

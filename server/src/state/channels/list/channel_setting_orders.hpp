#pragma once
// The orders of a registered channel's settings between the channel registry and the store: the
// orders a settings change stores beside the channel's row, and the start-up's restore of every
// stored order onto the registered channels, so that a restarted server weighs each stored value
// by the order it was set with. A channel not registered here keeps its orders in memory only.
// Everything here blocks (or works on values read by what blocks): run it on the blocking pool.

#include <expected>
#include <optional>
#include <vector>

#include "messages/links/ordered_change.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/store/channel_setting_order_rows.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::channel_list {

// The stored form of `order` for the setting `part` of the channel of `channel_key`; none without
// one, or for one the store cannot hold (no server name, a negative time).
[[nodiscard]] std::optional<channel::StoredSettingOrder> stored_setting_order(
    std::string_view channel_key, channel::ChannelSettingPart part, const std::optional<protocol::ChangeOrder>& order);

// The stored forms of the letters' orders that differ between `before` and `after`.
[[nodiscard]] std::vector<channel::StoredSettingOrder> changed_letter_orders(
    std::string_view channel_key, const channel_membership::ChannelModeOrders& before,
    const channel_membership::ChannelModeOrders& after);

// Puts each stored order on the channel registered here that it belongs to (an order of a channel
// no longer registered here is left out). False: the registry's lock is poisoned.
[[nodiscard]] bool restore_channel_setting_orders(const channel_membership::ChannelRegistry& registry,
                                                  const std::vector<channel::StoredSettingOrder>& orders);

}  // namespace korvane::channel_list

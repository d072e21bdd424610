#pragma once
// The orders of a channel's named entries (its operators and voices by user, its bans by text):
// where a change of such entries stands in the one order every linked server applies them in,
// entry by entry, and the orders the registry keeps for them. The planning is pure; the two
// registry calls each take the registry lock once. Callers that change the lists hold the
// channel-list write lock around the read, the change and the store, so no other change of the
// same list comes between them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

enum class ChannelEntryList : std::uint8_t { Operators, Voices, Bans };

// The key an entry's order is kept under: a user's name folded, a ban text in ASCII lower case.
std::string channel_entry_key(ChannelEntryList list, std::string_view entry);

// Without either member a change applies as it comes and no order moves.
struct ChannelEntryOrdering {
  // An ordered change from a linked server: an entry changes only over a lower order, and takes
  // the order also when it stays as it is (every other server stores it too).
  std::optional<protocol::ChangeOrder> linked;
  // A change made here, or heard without an order (then the newest): the order past the greatest
  // one the named entries hold, stored only when the change changed something.
  std::function<protocol::ChangeOrder(const std::optional<protocol::ChangeOrder>&)> next;
};

struct EntryOrderPlan {
  std::vector<bool> applies;                 // one per key: whether the change may touch it
  std::optional<protocol::ChangeOrder> order;  // the order the touched entries take; none: unordered
  bool linked = false;
};

// `floor` is an order under every entry (a ban clear's): an entry holds the greater of its own
// and the floor.
[[nodiscard]] EntryOrderPlan plan_entry_orders(const ChannelEntryOrdering& ordering, const ChannelEntryOrders& held,
                                               const std::vector<std::string>& keys,
                                               const std::optional<protocol::ChangeOrder>& floor = std::nullopt);

// What the registry holds for one list of a channel (none: no such channel).
struct HeldEntryOrders {
  ChannelEntryOrders entries;
  std::optional<protocol::ChangeOrder> floor;  // bans: the last clear's
};
[[nodiscard]] std::expected<std::optional<HeldEntryOrders>, ChannelMembershipError> channel_entry_orders(
    const ChannelRegistry& registry, std::string_view channel, ChannelEntryList list);

// Every key given takes `order`; with `as_floor` (a clear of every ban) the list's floor takes
// it instead, when it is greater. A missing channel is no fault.
[[nodiscard]] std::expected<void, ChannelMembershipError> store_channel_entry_orders(
    const ChannelRegistry& registry, std::string_view channel, ChannelEntryList list,
    const std::vector<std::string>& keys, const protocol::ChangeOrder& order, bool as_floor = false);

// The orders of removals a list keeps at most (a deop, a devoice, an unban): past it the oldest
// removal's order goes first. An entry in the list keeps its order while it stays there.
inline constexpr std::size_t kKeptRemovalOrders = 1024;

// Drops the orders of the oldest removals past kKeptRemovalOrders: a key not in `present` (the
// keys of the list's entries) is a removal's.
void trim_removal_orders(ChannelEntryOrders& orders, const std::vector<std::string>& present);

// One channel's entries and the order of each, removals included (a key whose entry is not in
// its list), and the last clear of the bans.
struct HeldChannelEntries {
  std::string name;
  std::vector<std::string> operators;
  ChannelEntryOrders operator_orders;
  std::vector<std::string> voices;
  ChannelEntryOrders voice_orders;
  std::vector<std::string> bans;
  ChannelEntryOrders ban_orders;
  std::optional<protocol::ChangeOrder> ban_clear_order;
};

// Every channel that holds at least one entry order or a clear's, under one hold of the lock.
[[nodiscard]] std::expected<std::vector<HeldChannelEntries>, ChannelMembershipError> held_channel_entries(
    const ChannelRegistry& registry);

}  // namespace korvane::channel_membership

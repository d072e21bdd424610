#pragma once
// A channel's ban list changed through the channel list service, by a user's channel ban command
// or on behalf of a linked server: the registry is brought in line with the store first
// (registered channels and their stored bans), the new list is computed from the registry's, a
// locally registered channel's list is written to the store, and then the registry's list is
// replaced. The write lock is held from the first store read to the registry change, so the list
// read is the list replaced. Everything here blocks: run it on the blocking pool.
//
// Lock order: the channel-list write lock, then the registry mutex (each registry call locks it
// for itself; it is never held across a store call).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/entry_orders.hpp"

namespace korvane::channel_list {

enum class BanActionKind : std::uint8_t { Add, Remove, Clear };

// The change asked for; `text` is the ban text of an add or a removal.
struct BanAction {
  BanActionKind kind = BanActionKind::Add;
  std::string text;
};

// Who changes the list; none: a linked server, which acts as an unnamed Moderator.
struct BanActor {
  std::string name;
  std::uint64_t level = 0;
};

struct BanChange {
  std::string name;  // the channel's display name
  bool changed = false;
  std::optional<protocol::ChangeOrder> taken;  // the order a change made here took, when it changed the list
};

// None: no such channel. PermissionDenied for an actor below Moderator who is not a channel
// operator; Storage when a store read or write fails (the registry keeps its list then). Ban
// texts compare without ASCII case: an add of a text already there, a removal of one that is not
// and a clear of an empty list change nothing. With `ordering`, an add or a removal changes its ban
// text only over the order that text holds (the greater of its own and the last clear's), and a
// linked clear removes only the bans it outranks; a removal and a clear keep their orders.
[[nodiscard]] std::expected<std::optional<BanChange>, channel_membership::ChannelMembershipError> change_channel_bans(
    const ChannelListService& service, const std::optional<BanActor>& actor, std::string_view channel,
    BanAction action, const channel_membership::ChannelEntryOrdering& ordering = {});

}  // namespace korvane::channel_list

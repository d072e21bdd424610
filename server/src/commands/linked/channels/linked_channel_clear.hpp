#pragma once
// A clear (820: every member here taken out, the channel kept) or a drop (10207: the channel
// gone, a registered one deleted from the store first) that a linked server relays for one of
// its operators. The removal runs on the blocking pool under the user-ownership lock and the
// channel-list write lock (clears and drops never overlap), with the linked actor's standing:
// a clear refuses a channel whose level reaches the actor's, a drop too, unless the channel's
// level is 5. The remote users' memberships of the channel are forgotten with it.
//
// Both locks are released before anything is announced: the members' parts go to the linked
// servers through the link layer, whose floods need the link-state lock, and a link task may
// hold that lock while it waits for the user-ownership lock. So nothing here awaits a link
// while it holds a lock of its own.
//
// After the removal the members here get their 401 and 407, each local member that went is
// told to the linked servers as a part, in the registry's order, and the operators get the
// clear or drop notice. A cleared channel that is not registered goes once it is empty.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_channels {

enum class ChannelAdminKind : std::uint8_t { NoSuchChannel = 0, Refused = 1, Done = 2 };

struct ChannelAdminOutcome {
  ChannelAdminKind kind = ChannelAdminKind::NoSuchChannel;
  // Refused and Done: the channel's name as the registry spells it.
  std::string channel;
  // Done: the nicknames of the local members that went, in the registry's order.
  std::vector<std::string> departed;
};

using ChannelAdminResult = std::expected<ChannelAdminOutcome, ChannelMembershipError>;

// The clear with everything that follows it (members' notices, parts to the links, the
// operators' notice in the server's language, an unregistered channel removed). A failure is the
// channel's error; what was done before it stays done.
rt::Awaitable<ChannelAdminResult> clear_channel_for_linked_actor(LinkChannelContext context, LinkChannelActor actor,
                                                                 std::string channel, std::string reason);

// The drop with everything that follows it (members' notices, parts to the links, the operators'
// drop notice). A registered channel whose stored row cannot be deleted stays, with its members:
// Storage.
rt::Awaitable<ChannelAdminResult> drop_channel_for_linked_actor(LinkChannelContext context, LinkChannelActor actor,
                                                                std::string channel, std::string reason);

// 820 and 10207.
bool is_relayed_channel_removal(std::uint16_t type);

// `client_payload` is the relayed command's own payload (channel and reason) in the link's
// encoding. Applied also for a refusal or an unknown channel; Rejected for a channel or reason
// that does not decode, or a removal that failed.
rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_channel_removal(LinkChannelContext context,
                                                                               LinkChannelActor actor,
                                                                               std::uint16_t type,
                                                                               std::string client_payload, bool utf8);

}  // namespace korvane::linked_channels

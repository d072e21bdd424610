#pragma once
// A channel's operators, voices and bans as this server holds them with their orders, as the
// ordered changes (8140 around 8142) a link's peer that reads orders gets once its state is in:
// each entry as the command that would set it as it stands here (an operator given, a voice
// taken, a ban added or removed), the last clear of the bans as a clear. The peer settles each
// by its order as a live change, so the two sides of a heal, or a server that was away, end with
// the later change of every entry.

#include <vector>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "state/channels/membership/entry_orders.hpp"

namespace korvane::link_sync_inbound {

// The frames of one channel: the clear first, then the operators, the voices and the bans. An
// entry or a channel name without a CP932 form, or a ban text with a space, is left out.
[[nodiscard]] std::vector<protocol::WireMessage> held_channel_entry_frames(
    const channel_membership::HeldChannelEntries& channel);

// Those of every channel that holds an entry order.
[[nodiscard]] server_link::HookResult<std::vector<protocol::WireMessage>> held_channel_entry_frames(
    const InboundSyncServices& services);

}  // namespace korvane::link_sync_inbound

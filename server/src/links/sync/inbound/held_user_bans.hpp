#pragma once
// The user bans of a link's initial exchange in the network's order. For a peer that reads
// orders (korvane-order1), each ban target whose last change here kept its order
// (user_state_orders) goes as the ordered change of that change: the ban (8116 with the time it
// has left and its reason) while it stands, the unban (614) once it was lifted, each a held
// setting (8142 inside 8140) the peer weighs as it weighs a live change. A ban that has expired
// or expires within the shortest timed ban goes as nothing. Blocking: reads main.sqlite.

#include <cstdint>
#include <vector>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "wire_message.hpp"

namespace korvane::link_sync_inbound {

// `now` in seconds since the epoch; `oldest_millis`: the orders of changes before it are
// forgotten (the bound they are kept for).
[[nodiscard]] server_link::HookResult<std::vector<protocol::WireMessage>> held_user_ban_frames(
    const InboundSyncServices& services, std::int64_t now, std::int64_t oldest_millis);

}  // namespace korvane::link_sync_inbound

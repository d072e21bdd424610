#pragma once
// The events of a synchronized network that this server applies outside the link layer, and the
// channel messages the link layer applies itself. An event goes to the installed link-event
// handler, which the loop awaits before it reads on; its answer decides whether the event goes
// on to the other links. A points update from a peer that carries balances is applied to the
// balance first. A remote member joining or parting a channel, and a channel a link defines,
// are applied through the link-sync hook: a join answers the member's home link with the
// operator and voice marks this server keeps for it, and a definition from an older peer, which
// sends it as itself, is passed on to the rest of the network from here.

#include <cstdint>

#include "links/runtime/link_event_handler.hpp"
#include "links/sessions/frame_loop/live_link_context.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// The types the link-event handler applies.
bool is_link_event_type(std::uint16_t type);

// Without a handler the event is passed on and nothing is applied here.
rt::Awaitable<LinkFrameOutcome> hand_off_link_event(LiveLinkContext context, const LinkFrame& frame,
                                                    LinkFrameTag tag);
// An event relayed here from its source: only a violation ends the link (a relay goes no
// further in any case).
rt::Awaitable<LinkFrameOutcome> hand_off_relayed_event(LinkRuntime& runtime, LinkGeneration generation,
                                                       std::int32_t source_link_id, const LinkFrame& frame);
// 8017: a broadcast one from a Korvane or FaceNap peer updates the balance, then it is handed off.
rt::Awaitable<LinkFrameOutcome> handle_live_points_update(LiveLinkContext context, const LinkFrame& frame,
                                                          LinkFrameTag tag);
// 400 and 401 once the peer is synchronized.
rt::Awaitable<LinkFrameOutcome> handle_live_channel_membership(LiveLinkContext context, const LinkFrame& frame,
                                                               LinkFrameTag tag);
// 8008 once the peer is synchronized.
rt::Awaitable<LinkFrameOutcome> handle_live_channel_definition(LiveLinkContext context, const LinkFrame& frame,
                                                               LinkFrameTag tag);

}  // namespace korvane::server_link

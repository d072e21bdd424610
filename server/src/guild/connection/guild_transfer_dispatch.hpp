#pragma once
// The dispatch of a peer's transfer messages (9060 to 9065) and relayed client messages (9080,
// 9081): the capability and sending-user checks, the hand-off to the service's transfer and
// user-relay hooks, and the answers to the peer. Each hook call is awaited before the peer's
// next frame.

#include <cstdint>

#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/awaitable.hpp"

namespace korvane::guild {

// True when the message was one of these types and has been handled.
[[nodiscard]] rt::Awaitable<bool> handle_guild_transfer_traffic(GuildService& service, GuildPeerLink& link,
                                                                std::uint16_t type, const GuildMessage& message);

}  // namespace korvane::guild

#pragma once
// The dispatch of a peer's channel messages (9020 to 9024): the chat capability and the sending
// user checked, the user's channel memberships kept in the presence directory, then the joins,
// parts and text handed to the shared channels, towards the local members and the server links.
// Nothing here closes the connection; only the two checks answer the peer.

#include <cstdint>

#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/awaitable.hpp"

namespace korvane::guild {

// True when the message was one of these types and has been handled.
[[nodiscard]] rt::Awaitable<bool> handle_guild_channel_traffic(GuildService& service, GuildPeerLink& link,
                                                               std::uint16_t type, const GuildMessage& message);

}  // namespace korvane::guild

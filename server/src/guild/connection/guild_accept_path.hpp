#pragma once
// What the client listener's connection task does with a connection whose first frame is a guild
// Hello: the acceptor handshake under its 30-second limit, then, on a failure, the Refusal, the
// KORVANE_GUILD_HANDSHAKE_REFUSED line and the connection event; a proved peer is then served on
// the same task until its connection ends.

#include <memory>

#include "guild/service/guild_service.hpp"
#include "network/client_session/connection/connection_context.hpp"

namespace korvane::guild {

// The accept path over the service, for the connection context's guild slot.
std::shared_ptr<open_nap_session::InboundGuildService> new_inbound_guild_service(std::shared_ptr<GuildService> service);

// A text fit for one diagnostic line: every control character (below U+0020, U+007F to U+009F)
// becomes a space.
std::string guild_log_text(std::string_view text);

}  // namespace korvane::guild

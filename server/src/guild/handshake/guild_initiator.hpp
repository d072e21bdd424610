#pragma once
// The guild handshake on the dialling side: connect to the peer, send Hello, check its
// HelloReply (its name and the version), prove the shared key and check the peer's proof. A
// failure that says so is told to the peer with a Refusal before the socket closes. The caller
// bounds the whole of it, connecting included. Socket-facing.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "guild/handshake/guild_acceptor.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"

namespace korvane::guild {

// What the outbound task copies of an entry for one attempt (the key copy wiped with it).
using GuildDialPlan = GuildPeerConfig;

using GuildInitiatorOutcome = std::expected<std::pair<GuildPeerIdentity, GuildStream>, GuildHandshakeFailure>;

[[nodiscard]] rt::Awaitable<GuildInitiatorOutcome> guild_handshake_as_initiator(GuildService& service,
                                                                              const GuildDialPlan& plan);

}  // namespace korvane::guild

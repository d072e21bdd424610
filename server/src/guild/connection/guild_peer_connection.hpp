#pragma once
// One guild peer served from its proved handshake, in either role, until the connection is
// over: registered in the peer table, its writer and reader started, then one loop over the
// received frames, the keepalive timer, close requests from the table and the service's stop.
// Every way out gives one disconnect reason, which is logged, recorded in the operation log and
// in the peer table, and followed by the same teardown. Socket-facing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "guild/handshake/guild_acceptor.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// The connection's timers: a Ping is due this long after the last frame sent, the peer is given
// up this long after the last frame received, and the writer is given this long after the close.
struct GuildConnectionTimes {
  std::chrono::milliseconds ping_interval{std::chrono::seconds(60)};
  std::chrono::milliseconds liveness_limit{std::chrono::seconds(180)};
  std::chrono::milliseconds writer_grace{std::chrono::seconds(30)};
};

rt::Awaitable<void> serve_guild_peer_connection(std::shared_ptr<GuildService> service, GuildStream stream,
                                                GuildPeerIdentity identity, GuildConnectionTimes times = {});

// "[Chat, Im, Browse, Search, Xfer]" for the capability numbers given, in their order.
std::string guild_capability_names(const std::vector<std::uint8_t>& capabilities);

// The abbreviation the peer is shown under: its announced one when it passes the abbreviation
// rule and no other server of the guild (this one or another peer) uses it, ignoring case.
std::optional<std::string> choose_guild_peer_abbreviation(GuildService& service, const GuildPeerIdentity& identity);

}  // namespace korvane::guild

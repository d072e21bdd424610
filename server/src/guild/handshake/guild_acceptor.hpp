#pragma once
// The guild handshake on the accepting side: the first frame of a client-port connection was a
// guild Hello; decide whether the announced server may join (a known, enabled peer of an
// eligible cluster with a common version), answer HelloReply, check the initiator's proof and
// prove the key in turn. It never sends a Refusal itself: the accept path does
// (guild_accept_path.hpp). Socket-facing.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// What a successful handshake hands to the peer connection.
struct GuildPeerIdentity {
  std::string peer_key;      // the announced name, ASCII-lower-cased
  std::string server_name;   // the stored host name
  std::string initiator_name;
  std::string abbreviation;  // as announced, "-" for none
  std::vector<std::uint8_t> capabilities;
  GuildDirection direction = GuildDirection::Inbound;
};

// `announced` receives the Hello's srv once the first frame decodes.
[[nodiscard]] rt::Awaitable<std::expected<GuildPeerIdentity, GuildHandshakeFailure>> guild_handshake_as_acceptor(
    GuildService& service, GuildStream& stream, std::string_view first_payload, std::string& announced);

}  // namespace korvane::guild

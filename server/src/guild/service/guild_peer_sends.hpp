#pragma once
// Sending to connected guild peers through the peer table: the selection of the peers a message
// goes to (all, or those that announced a capability), the sending of one frame to them (a peer
// whose queue would pass its hard limit is asked to close), and the pending-failure counts of a
// connection. The table mutex is held only for the map work, never while a frame is encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// A capability number (0 to 4), or every connected peer.
inline constexpr std::uint8_t kGuildAllPeers = 255;

struct GuildPeerTarget {
  std::string key;
  GuildPeerSender sender;
};

std::vector<GuildPeerTarget> collect_guild_peer_targets(GuildService& service, std::uint8_t filter);
// Encoded and framed once; a peer whose queue would pass its hard limit is asked to close.
void send_guild_message_to_peers(GuildService& service, std::vector<GuildPeerTarget> targets,
                                 const GuildMessage& message);
void drop_guild_peer_on_queue_overflow(GuildService& service, std::string_view key);
// One message to one peer under its hard limit; a peer that cannot take it is asked to close.
bool queue_guild_message_to_peer(GuildService& service, std::string_view key, const GuildPeerSender& sender,
                                 const GuildMessage& message);
// The same with the message already framed.
bool queue_guild_frame_to_peer(GuildService& service, std::string_view key, const GuildPeerSender& sender,
                               GuildFrame frame);

// The send handle of the named peer while its connection is established and announced the
// capability; none otherwise (also when the table is unavailable).
std::optional<GuildPeerSender> find_capable_guild_peer(GuildService& service, std::string_view peer,
                                                       std::uint8_t capability);

// The peer's established connection: its generation and send handle; none while it has none.
struct GuildLiveConnection {
  std::uint64_t generation = 0;
  GuildPeerSender sender;
  std::vector<std::uint8_t> capabilities;
};
std::optional<GuildLiveConnection> find_live_guild_connection(GuildService& service, std::string_view key);

// Takes one failure notice of the pair (sender, recipient) off the connection's pending count;
// true when there was one to take (the notice is then not shown).
bool consume_guild_failure_suppression(GuildService& service, std::string_view key, std::uint64_t generation,
                                       const std::string& nick, const std::string& target);

}  // namespace korvane::guild

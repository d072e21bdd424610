#pragma once
// What a newly registered guild peer is sent before its connection is installed: the local
// cluster's server list, the users this server shows, the members and topics of the shared
// channels (for a peer that chats), and the users' count, so the peer can check it saw them all. Queued under the peer table's mutex, before the writer runs.

#include <string>
#include <vector>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// Raises the sender's limits by the exchange's bytes, so that the exchange always fits and the
// usual room is left after it. False when a message cannot be encoded (nothing is queued then)
// or queued.
bool build_guild_initial_exchange(GuildService& service, const GuildLocalIdentity& identity,
                                  const std::vector<std::string>& cluster_servers, const GuildPeerSender& sender,
                                  bool shares_channels);

}  // namespace korvane::guild

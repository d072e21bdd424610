#pragma once
// What a newly registered guild peer is sent before its connection is installed: the local
// cluster's server list, the users this server shows, and their count, so the peer can check it
// saw them all. Queued under the peer table's mutex, before the writer runs.

#include <string>
#include <vector>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// False as soon as one message cannot be queued (the rest are not sent).
bool build_guild_initial_exchange(GuildService& service, const GuildLocalIdentity& identity,
                                  const std::vector<std::string>& cluster_servers, const GuildPeerSender& sender);

}  // namespace korvane::guild

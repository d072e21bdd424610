#pragma once
// The guild runtime as the link queries' peers: a local user's search or browse goes to the
// connected peers of the peer table (by capability, or the named one), each request on its
// connection's table of relayed queries, queued under the peer's hard limit (a peer that cannot
// take it is asked to close with "send-queue-overflow"). Holds the service weakly: once it is
// gone no peer is found.

#include <memory>

#include "guild/service/guild_service.hpp"
#include "links/queries/guild_query_relays.hpp"

namespace korvane::guild {

std::shared_ptr<link_queries::GuildQueryPeers> new_guild_query_peers(std::weak_ptr<GuildService> service);

}  // namespace korvane::guild

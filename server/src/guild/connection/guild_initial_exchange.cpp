#include "guild/connection/guild_initial_exchange.hpp"

namespace korvane::guild {

bool build_guild_initial_exchange(GuildService&, const GuildLocalIdentity& identity,
                                  const std::vector<std::string>& cluster_servers, const GuildPeerSender& sender) {
  if (!queue_guild_message(sender, ServerList{identity.server_name, cluster_servers})) return false;
  // No user is announced yet, so the count the peer checks against is 0.
  std::uint32_t announced = 0;
  return queue_guild_message(sender, UserCount{identity.server_name, announced});
}

}  // namespace korvane::guild

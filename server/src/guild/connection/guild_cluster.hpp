#pragma once
// Cluster eligibility: the guild treats the local server-link cluster as one member. It is
// refused while the cluster holds a server of other software, and a guild peer is closed when
// it belongs to this server's own cluster or to the cluster of another guild peer. The
// evaluation runs whenever the link runtime reports its cluster; the same-cluster check also
// after a peer's ServerList. The cluster lock and the peer table are never held together here.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guild/service/guild_service.hpp"

namespace korvane::guild {

inline constexpr std::string_view kGuildVersionPrefix = "Korvane Server";

// One server of the local link cluster as the link runtime reports it.
struct GuildClusterServer {
  std::string name;
  std::string version;
};

// The cluster servers that may appear in the guild (names that pass the server-name rule, the
// first spelling of a name kept) and the servers whose version text is not this software's.
std::pair<std::vector<std::string>, std::vector<std::string>> classify_cluster_servers(
    const std::vector<GuildClusterServer>& servers, std::string_view version_prefix = kGuildVersionPrefix);

// Stores the lists; an ineligible cluster closes every connection with code 14, a cluster that
// becomes eligible wakes every outbound task with a clean retry state, and a changed server list
// is announced to the peers before the same-cluster check runs.
void evaluate_guild_cluster_eligibility(GuildService& service, std::vector<std::string> cluster_servers,
                                        std::vector<std::string> ineligible_servers);

// Closes with code 13 every connected peer whose cluster overlaps the local one, then, of two
// peers whose clusters overlap, the one whose name sorts later.
void check_guild_same_cluster(GuildService& service);

}  // namespace korvane::guild

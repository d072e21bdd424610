#include "guild/connection/guild_cluster.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "guild/connection/guild_peer_registry.hpp"
#include "guild/wire/guild_fields.hpp"

namespace korvane::guild {
namespace {

using NameSet = std::set<std::string, std::less<>>;


std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text.push_back(',');
    text += name;
  }
  return text;
}

bool overlaps(const NameSet& a, const NameSet& b) {
  return std::ranges::any_of(a, [&](const std::string& name) { return b.contains(name); });
}

bool is_this_software(std::string_view version, std::string_view prefix) {
  return version.size() >= prefix.size() + 1 && version.starts_with(prefix) && version[prefix.size()] == ' ';
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> classify_cluster_servers(
    const std::vector<GuildClusterServer>& servers, std::string_view version_prefix) {
  std::vector<std::string> cluster;
  std::vector<std::string> ineligible;
  NameSet seen;
  for (const auto& server : servers) {
    if (!seen.insert(encoding::ascii_lowercase(server.name)).second) continue;
    if (is_valid_guild_server_name(server.name)) cluster.push_back(server.name);
    if (!is_this_software(server.version, version_prefix)) ineligible.push_back(server.name);
  }
  return {std::move(cluster), std::move(ineligible)};
}

void evaluate_guild_cluster_eligibility(GuildService& service, std::vector<std::string> cluster_servers,
                                        std::vector<std::string> ineligible_servers) {
  GuildClusterState previous;
  bool unchanged = false;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildClusterState};
    auto stored = service.cluster().with([&](GuildClusterState& state) {
      if (state.cluster_servers == cluster_servers && state.ineligible_servers == ineligible_servers) {
        unchanged = true;
        return;
      }
      previous = std::exchange(state, GuildClusterState{cluster_servers, ineligible_servers});
    });
    if (!stored) {
      service.write_line("KORVANE_GUILD_DEGRADED error_id=cluster-lock");
      return;
    }
  }
  if (unchanged) return;
  if (!ineligible_servers.empty()) {
    const std::string names = joined(ineligible_servers);
    if (ineligible_servers != previous.ineligible_servers) {
      service.write_line("KORVANE_GUILD_CLUSTER_INELIGIBLE servers=" + names);
    }
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
    (void)service.peers().with([&](GuildPeerTable& table) {
      for (auto& [key, entry] : table.entries) {
        if (entry.live) request_guild_close(*entry.live, guild_reason_code(GuildReason::ClusterIneligible), "cluster-ineligible servers=" + names);
      }
    });
    return;
  }
  if (!previous.ineligible_servers.empty()) {
    service.write_line("KORVANE_GUILD_CLUSTER_ELIGIBLE");
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
    (void)service.peers().with([&](GuildPeerTable& table) {
      for (auto& [key, entry] : table.entries) {
        entry.dialled_before = false;
        entry.consecutive_failures = 0;
        entry.last_error.reset();
        entry.wake->notify_one();
      }
    });
  }
  if (cluster_servers != previous.cluster_servers) {
    const GuildLocalIdentity identity = read_guild_local_identity(service);
    const GuildMessage list = ServerList{identity.server_name, cluster_servers};
    send_guild_message_to_peers(service, collect_guild_peer_targets(service, kGuildAllPeers), list);
  }
  check_guild_same_cluster(service);
}

void check_guild_same_cluster(GuildService& service) {
  const GuildLocalIdentity identity = read_guild_local_identity(service);
  NameSet local;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildClusterState};
    auto built = service.cluster().with([&](const GuildClusterState& state) {
      local.insert(encoding::ascii_lowercase(identity.server_name));
      for (const auto& server : state.cluster_servers) local.insert(encoding::ascii_lowercase(server));
    });
    if (!built) return;
  }
  lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
  (void)service.peers().with([&](GuildPeerTable& table) {
    struct Candidate {
      GuildPeerEntry* entry;
      NameSet names;
    };
    std::vector<Candidate> candidates;
    for (auto& [key, entry] : table.entries) {
      if (!entry.live) continue;
      NameSet names{encoding::ascii_lowercase(entry.config.hostname)};
      for (const auto& server : entry.live->server_list) names.insert(encoding::ascii_lowercase(server));
      candidates.push_back(Candidate{&entry, std::move(names)});
    }
    std::map<std::size_t, std::string> marks;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (overlaps(candidates[i].names, local)) {
        marks.emplace(i, "same-cluster local peer=" + candidates[i].entry->config.hostname);
      }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      for (std::size_t j = i + 1; j < candidates.size(); ++j) {
        if (marks.contains(i) || marks.contains(j)) continue;
        if (!overlaps(candidates[i].names, candidates[j].names)) continue;
        const std::string& first = candidates[i].entry->config.hostname;
        const std::string& second = candidates[j].entry->config.hostname;
        const bool later_is_j = encoding::ascii_lowercase(first) <= encoding::ascii_lowercase(second);
        marks.emplace(later_is_j ? j : i, "same-cluster peers=" + first + "," + second);
      }
    }
    for (auto& [index, reason] : marks) {
      GuildPeerEntry& entry = *candidates[index].entry;
      service.write_line("KORVANE_GUILD_SAME_CLUSTER peer=" + entry.config.hostname + " detail=" + reason);
      request_guild_close(*entry.live, guild_reason_code(GuildReason::SameCluster), reason);
    }
  });
}

}  // namespace korvane::guild

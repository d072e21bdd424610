#include "guild/connection/guild_peer_registry.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "guild/connection/guild_initial_exchange.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/wire/guild_fields.hpp"

namespace korvane::guild {
namespace {


std::expected<GuildClusterState, std::uint8_t> copy_cluster(GuildService& service) {
  lock_rank::RankGuard rank{lock_rank::LockRank::GuildClusterState};
  auto copied = service.cluster().with([](const GuildClusterState& state) { return state; });
  if (!copied) return std::unexpected(guild_reason_code(GuildReason::Unavailable));
  return std::move(*copied);
}

std::expected<std::uint64_t, std::uint8_t> register_under_lock(GuildService& service, GuildPeerTable& table,
                                                               const GuildLocalIdentity& local,
                                                               const GuildPeerIdentity& identity,
                                                               GuildConnectionParts& parts) {
  const std::uint64_t sequence = ++table.attach_sequence;
  const std::uint64_t generation = ++table.next_generation;
  auto found = table.entries.find(identity.peer_key);
  if (found == table.entries.end()) return std::unexpected(guild_reason_code(GuildReason::NotRegistered));
  GuildPeerEntry& entry = found->second;
  if (!entry.config.enabled) return std::unexpected(guild_reason_code(GuildReason::Disabled));
  auto cluster = copy_cluster(service);
  if (!cluster) return std::unexpected(cluster.error());
  if (!cluster->ineligible_servers.empty()) return std::unexpected(guild_reason_code(GuildReason::ClusterIneligible));
  const std::string peer_name = encoding::ascii_lowercase(identity.server_name);
  if (peer_name == encoding::ascii_lowercase(local.server_name)) return std::unexpected(guild_reason_code(GuildReason::SameCluster));
  for (const auto& server : cluster->cluster_servers) {
    if (encoding::ascii_lowercase(server) == peer_name) return std::unexpected(guild_reason_code(GuildReason::SameCluster));
  }
  if (entry.live) {
    if (!guild_connection_wins(identity.initiator_name, entry.live->initiator_name)) {
      return std::unexpected(guild_reason_code(GuildReason::Duplicate));
    }
    request_guild_close(*entry.live, guild_reason_code(GuildReason::Duplicate), "duplicate");
  }
  const bool chats = std::ranges::find(identity.capabilities, std::uint8_t{0}) != identity.capabilities.end();
  if (!build_guild_initial_exchange(service, local, cluster->cluster_servers, parts.sender, chats)) {
    return std::unexpected(guild_reason_code(GuildReason::Unavailable));
  }

  entry.config.remote_abbreviation =
      is_valid_server_abbreviation(identity.abbreviation) ? identity.abbreviation : std::string();
  GuildPeerConnection connection{.initiator_name = identity.initiator_name,
                                 .capabilities = identity.capabilities,
                                 .server_list = {},
                                 .sender = std::move(parts.sender),
                                 .close = std::move(parts.close),
                                 .queries = std::move(parts.queries),
                                 .pending_failures = {},
                                 .generation = generation,
                                 .attach_sequence = sequence,
                                 .connected_since = guild_unix_now(),
                                 .direction = identity.direction};
  entry.live = std::move(connection);
  entry.dialing = false;
  entry.consecutive_failures = 0;
  entry.last_error.reset();
  entry.retry_time.reset();
  return generation;
}

}  // namespace

bool guild_connection_wins(std::string_view incoming, std::string_view existing) { return incoming <= existing; }

std::expected<std::uint64_t, std::uint8_t> register_guild_peer_connection(GuildService& service,
                                                                        const GuildPeerIdentity& identity,
                                                                        GuildConnectionParts parts) {
  const GuildLocalIdentity local = read_guild_local_identity(service);
  auto registered = with_guild_peer_table(service, [&](GuildPeerTable& table) {
    return register_under_lock(service, table, local, identity, parts);
  });
  if (!registered) return std::unexpected(guild_reason_code(GuildReason::Unavailable));
  return *registered;
}

void record_guild_peer_disconnect(GuildService& service, std::string_view peer_key, bool connected,
                                  std::uint64_t generation, GuildDisconnectReason reason) {
  (void)with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(peer_key);
    if (found == table.entries.end()) return;
    GuildPeerEntry& entry = found->second;
    if (!entry.live) {
      entry.last_close_reason = std::move(reason);
    } else if (connected && entry.live->generation == generation) {
      entry.live.reset();
      entry.last_close_reason = std::move(reason);
    }
    entry.wake->notify_one();
  });
}

void store_guild_peer_server_list(GuildService& service, std::string_view key, std::uint64_t generation,
                                  std::vector<std::string> servers) {
  (void)with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(key);
    if (found == table.entries.end() || !found->second.live) return;
    if (found->second.live->generation == generation) found->second.live->server_list = std::move(servers);
  });
}

bool request_guild_peer_connect(GuildService& service, std::string_view hostname) {
  auto requested = with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(guild_peer_key(hostname));
    if (found == table.entries.end()) return false;
    found->second.connect_now = true;
    found->second.wake->notify_one();
    return true;
  });
  return requested && *requested;
}

}  // namespace korvane::guild

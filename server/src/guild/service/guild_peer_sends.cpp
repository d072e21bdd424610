#include "guild/service/guild_peer_sends.hpp"

#include <algorithm>

namespace korvane::guild {

std::vector<GuildPeerTarget> collect_guild_peer_targets(GuildService& service, std::uint8_t filter) {
  std::vector<GuildPeerTarget> targets;
  (void)with_guild_peer_table(service, [&](const GuildPeerTable& table) {
    for (const auto& [key, entry] : table.entries) {
      if (!entry.live || !entry.live->sender) continue;
      const auto& capabilities = entry.live->capabilities;
      if (filter != kGuildAllPeers && std::ranges::find(capabilities, filter) == capabilities.end()) continue;
      targets.push_back(GuildPeerTarget{key, *entry.live->sender});
    }
  });
  return targets;
}

void send_guild_message_to_peers(GuildService& service, std::vector<GuildPeerTarget> targets,
                                 const GuildMessage& message) {
  const auto frame = frame_guild_message(message);
  if (!frame) return;
  for (const GuildPeerTarget& target : targets) {
    if (!target.sender.push_hard(*frame)) drop_guild_peer_on_queue_overflow(service, target.key);
  }
}

void drop_guild_peer_on_queue_overflow(GuildService& service, std::string_view key) {
  (void)with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(key);
    if (found != table.entries.end() && found->second.live) {
      request_guild_close(*found->second.live, guild_reason_code(GuildReason::Unavailable), "send-queue-overflow");
    }
  });
}

bool consume_guild_failure_suppression(GuildService& service, std::string_view key, std::uint64_t generation,
                                       const std::string& nick, const std::string& target) {
  auto consumed = with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(key);
    if (found == table.entries.end() || !found->second.live) return false;
    GuildPeerConnection& live = *found->second.live;
    if (live.generation != generation) return false;
    auto pending = live.pending_failures.find(std::pair(nick, target));
    if (pending == live.pending_failures.end()) return false;
    if (pending->second < 2) {
      live.pending_failures.erase(pending);
    } else {
      --pending->second;
    }
    return true;
  });
  return consumed && *consumed;
}

std::optional<GuildPeerSender> find_capable_guild_peer(GuildService& service, std::string_view peer,
                                                       std::uint8_t capability) {
  auto found = with_guild_peer_table(service, [&](const GuildPeerTable& table) -> std::optional<GuildPeerSender> {
    auto entry = table.entries.find(peer);
    if (entry == table.entries.end() || !entry->second.live || !entry->second.live->sender) return std::nullopt;
    const auto& capabilities = entry->second.live->capabilities;
    if (std::ranges::find(capabilities, capability) == capabilities.end()) return std::nullopt;
    return *entry->second.live->sender;
  });
  return found ? std::move(*found) : std::nullopt;
}

std::optional<GuildLiveConnection> find_live_guild_connection(GuildService& service, std::string_view key) {
  auto found = with_guild_peer_table(service, [&](const GuildPeerTable& table) -> std::optional<GuildLiveConnection> {
    auto entry = table.entries.find(key);
    if (entry == table.entries.end() || !entry->second.live || !entry->second.live->sender) return std::nullopt;
    const GuildPeerConnection& live = *entry->second.live;
    return GuildLiveConnection{live.generation, *live.sender, live.capabilities};
  });
  return found ? std::move(*found) : std::nullopt;
}

bool queue_guild_message_to_peer(GuildService& service, std::string_view key, const GuildPeerSender& sender,
                                 const GuildMessage& message) {
  auto frame = frame_guild_message(message);
  return frame && queue_guild_frame_to_peer(service, key, sender, std::move(*frame));
}

bool queue_guild_frame_to_peer(GuildService& service, std::string_view key, const GuildPeerSender& sender,
                               GuildFrame frame) {
  if (sender.push_hard(std::move(frame))) return true;
  drop_guild_peer_on_queue_overflow(service, key);
  return false;
}

}  // namespace korvane::guild

#include "guild/connection/guild_peer_status.hpp"

#include "ascii_case.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/wire/guild_message.hpp"

namespace korvane::guild {

GuildPeerStatus guild_peer_status(GuildService& service, std::string_view hostname) {
  GuildPeerStatus status{.state = "idle"};
  const std::string key = guild_peer_key(hostname);
  // The peer's users as the presence directory holds them, each count under its own short hold
  // and before the peer table's: the two locks are never held together here.
  const GuildPresenceDirectory& presence = service.presence();
  status.users = presence.count_peer_users(key).value_or(0);
  if (auto files = presence.sum_peer_shared_files(key)) status.files = *files;
  auto read = with_guild_peer_table(service, [&](const GuildPeerTable& table) {
    auto found = table.entries.find(key);
    if (found == table.entries.end()) return;
    const GuildPeerEntry& entry = found->second;
    if (entry.live) {
      status.state = "connected";
      status.direction = std::string(guild_direction_word(entry.live->direction));
      status.connected_since = entry.live->connected_since;
      const std::uint64_t now = guild_unix_now();
      status.connected_seconds = now > entry.live->connected_since ? now - entry.live->connected_since : 0;
      for (const std::uint8_t number : entry.live->capabilities) {
        if (number < kGuildCommonCapabilityCount) status.capabilities.emplace_back(kGuildCapabilityWords[number]);
      }
    } else if (!entry.config.enabled) {
      status.state = "disabled";
    } else if (entry.dialing) {
      status.state = "connecting";
    } else if (entry.retry_time) {
      status.state = "waiting";
    }
    status.last_close = entry.last_close_reason;
    status.last_error = entry.last_error;
    status.next_retry_at = entry.retry_time;
  });
  if (!read) status.last_error = "state-unavailable";
  return status;
}

std::optional<std::vector<std::string>> guild_ineligible_servers(GuildService& service) {
  lock_rank::RankGuard rank{lock_rank::LockRank::GuildClusterState};
  auto read = service.cluster().with([](const GuildClusterState& state) { return state.ineligible_servers; });
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace korvane::guild

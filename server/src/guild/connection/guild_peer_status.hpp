#pragma once
// What the admin API shows of the running guild: one peer's live status (its link state word,
// its connection, how the last one ended, the next retry, how many users it announced and the
// files they share), the cluster's ineligible servers, the same-cluster test of a host name an
// administrator is about to store, and the connect request. Each is read under the lock it
// needs, held for the copy only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guild/service/guild_service.hpp"

namespace korvane::guild {

struct GuildPeerStatus {
  std::vector<std::string> capabilities;  // the words, in the connection's order
  std::optional<std::uint64_t> connected_seconds;
  std::optional<std::uint64_t> connected_since;
  std::optional<std::string> direction;  // "inbound" or "outbound"
  std::optional<std::uint64_t> files;    // none when the presence directory cannot be read
  std::optional<GuildDisconnectReason> last_close;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> next_retry_at;
  std::string state;  // "connected", "connecting", "waiting", "idle" or "disabled"
  std::uint64_t users = 0;
};

GuildPeerStatus guild_peer_status(GuildService& service, std::string_view hostname);

// The cluster's ineligible servers; none when the cluster state cannot be read.
std::optional<std::vector<std::string>> guild_ineligible_servers(GuildService& service);

}  // namespace korvane::guild

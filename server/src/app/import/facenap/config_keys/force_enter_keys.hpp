#pragma once
// Three readers that the key groups share: one of FaceNap's two force-enter channels (a channel
// that users of chosen levels join at login) as a registered channel to create and the forced
// entry rule of the settings; the [Blocked] section as this server's client block rules; and
// whether an item of the redirect check list can ever match a host:port as this server writes
// it. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "state/channels/store/registered_channel.hpp"

namespace korvane::facenap {

struct ForceEnterChannel {
  // The normalized name, an empty topic, the session limit as member limit, closed to Leech
  // (level 1 and up) unless level 0 is forced in.
  channel::RegisteredChannel registered;
  std::string channel_key;
  open_nap_settings::ForceEnterRule rule;  // the normalized name and the levels, ascending
  IniKeyRef source_key;
  std::uint64_t line = 0;
  friend bool operator==(const ForceEnterChannel&, const ForceEnterChannel&) = default;
};

// Which keys describe one force-enter channel.
struct ForceEnterKeys {
  IniKeyRef channel;             // [Channels] ForceEnterChannel or ForceEnterChannel2
  std::array<IniKeyRef, 5> levels;  // the flags of levels 0 to 4
};
extern const ForceEnterKeys kFirstForceEnterKeys;
extern const ForceEnterKeys kSecondForceEnterKeys;

// None when the channel is not configured: its key or any level flag absent, an empty name, or
// no flag "1" (the flags present are still checked). `max_connections_line` is the line of
// [Server] MaxConnections when that key was present.
[[nodiscard]] ConfigValueResult<std::optional<ForceEnterChannel>> read_force_enter_channel(
    const FaceNapConfig& config, const ForceEnterKeys& keys, bool prepend_hash, std::uint16_t session_limit,
    std::optional<std::uint64_t> max_connections_line);

struct BlockedClientRules {
  bool floodster_present = false;
  std::uint64_t floodster_line = 0;
  std::vector<open_nap_settings::ClientBlockRule> rules;
  friend bool operator==(const BlockedClientRules&, const BlockedClientRules&) = default;
};

[[nodiscard]] ConfigValueResult<BlockedClientRules> read_blocked_client_rules(const FaceNapConfig& config);

// True exactly when the item's last colon splits it into a host without ASCII capitals and a
// port of digits without a leading zero, 1 to 65535.
bool can_match_lowercase_host_port(std::string_view item);

}  // namespace korvane::facenap

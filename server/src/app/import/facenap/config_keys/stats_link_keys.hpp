#pragma once
// Three small key groups of a FaceNap configuration: the [Server] connection limits, list sizes
// and statistics timing; the switches of how this server treats linked servers; and the two
// CryptID keys of FaceNap's password scheme. The CryptID key is a secret: it is held as one and
// never appears in a refusal or a diagnostic line. Pure except the one diagnostic line of an
// ignored statistics interval.

#include <cstdint>
#include <optional>
#include <ostream>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "secret.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

struct StatsKeys {
  std::optional<std::uint64_t> max_accept_line;  // each: the key's line when present
  std::optional<std::uint64_t> max_ignore_list_line;
  std::optional<std::uint64_t> max_clones_line;
  std::optional<std::uint64_t> max_hot_list_line;
  std::optional<std::uint64_t> version_check_line;
  std::uint64_t stats_push_secs = 0;
  std::uint16_t max_new_logins_per_minute = 0;
  std::uint16_t max_ignore_list_entries = 0;
  std::uint16_t max_connections_per_ip = 0;
  std::uint16_t max_hotlist_entries = 0;
  bool reconnect_cooldown_enabled = false;
  bool max_hot_list_unlimited = false;  // [Server] MaxHotList above 256, imported as 0
  bool update_check_enabled = false;
  bool leech_history_persistence = false;
  friend bool operator==(const StatsKeys&, const StatsKeys&) = default;
};

// A [Server] Stats interval outside 15 to 300 seconds is ignored with the line
// "KORVANE_FACENAP_IMPORT_DEGRADED error_id=stats-out-of-range" on `diagnostics`.
[[nodiscard]] ConfigValueResult<StatsKeys> read_stats_keys(const FaceNapConfig& config,
                                                           const open_nap_settings::OpenNapSettings& base,
                                                           std::ostream& diagnostics);

// The member initializers are the defaults of an import target: hub mode and CryptID login off,
// the synchronisation and remote registrations on.
struct LinkSwitches {
  bool hub_mode = false;
  bool sync_registered = true;
  bool sync_bans = true;
  bool accept_remote_users = true;
  bool cryptid_login_enabled = false;
  friend bool operator==(const LinkSwitches&, const LinkSwitches&) = default;
};

// `network_hub` is [Server] NetworkHub as the login keys read it; absent, hub mode stays off.
[[nodiscard]] ConfigValueResult<LinkSwitches> read_link_switches(const FaceNapConfig& config,
                                                                 std::optional<bool> network_hub,
                                                                 const LinkSwitches& base = {});

// [Other7] CryptID_Key as written, or none when absent or empty; ControlCharacter for a
// character below U+0020 or from U+007F to U+009F.
[[nodiscard]] ConfigValueResult<std::optional<protocol::SecretBytes>> read_cryptid_key(const FaceNapConfig& config);

}  // namespace korvane::facenap

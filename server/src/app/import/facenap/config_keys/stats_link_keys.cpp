#include "app/import/facenap/config_keys/stats_link_keys.hpp"
#include "app/import/facenap/config_keys/shared_key_refs.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

constexpr IniKeyRef kStats{"Server", "Stats"};
constexpr IniKeyRef kMaxAccept{"Server", "MaxAccept"};
constexpr IniKeyRef kReconnectDelay{"Server", "ReconnectDelay"};
constexpr IniKeyRef kNoSaveLeech{"Server", "NoSaveLeech"};
constexpr IniKeyRef kSyncRegistered{"Server", "SyncRegistered"};
constexpr IniKeyRef kSyncBans{"Server", "SyncBans"};
constexpr IniKeyRef kAcceptRemoteUsers{"Servers", "AcceptRemoteUserRegistrations"};
constexpr IniKeyRef kCryptidEnable{"Other7", "CryptID_Enable"};
constexpr IniKeyRef kCryptidKey{"Other7", "CryptID_Key"};

constexpr std::int64_t kMinStatsSecs = 15;
constexpr std::int64_t kMaxStatsSecs = 300;

// Milliseconds to seconds: the quotient truncated toward zero, plus one when a remainder is left.
std::int64_t seconds_rounded_up(std::int64_t millis) { return millis / 1000 + (millis % 1000 != 0 ? 1 : 0); }

// A count 0..high into `target`, with the key's line.
ConfigValueResult<void> read_count(const FaceNapConfig& config, IniKeyRef key, std::int64_t high,
                                   std::uint16_t& target, std::optional<std::uint64_t>* line) {
  const auto value = locate_config_value(config, key);
  if (!value) return {};
  const auto number = read_integer_between(*value, 0, high);
  if (!number) return std::unexpected(number.error());
  target = static_cast<std::uint16_t>(*number);
  if (line != nullptr) *line = value->line;
  return {};
}

}  // namespace

ConfigValueResult<StatsKeys> read_stats_keys(const FaceNapConfig& config,
                                             const open_nap_settings::OpenNapSettings& base,
                                             std::ostream& diagnostics) {
  StatsKeys keys;
  keys.stats_push_secs = base.stats_push_secs;
  keys.max_new_logins_per_minute = base.max_new_logins_per_minute;
  keys.max_ignore_list_entries = base.max_ignore_list_entries;
  keys.max_connections_per_ip = base.max_connections_per_ip;
  keys.max_hotlist_entries = base.max_hotlist_entries;
  keys.reconnect_cooldown_enabled = base.reconnect_cooldown_enabled;
  keys.update_check_enabled = base.update_check_enabled;
  keys.leech_history_persistence = base.leech_history_persistence;

  if (const auto stats = locate_config_value(config, kStats)) {
    const auto millis = read_integer_key(*stats);
    if (!millis) return std::unexpected(millis.error());
    const std::int64_t seconds = seconds_rounded_up(*millis);
    if (seconds < kMinStatsSecs || seconds > kMaxStatsSecs) {
      diagnostics << "KORVANE_FACENAP_IMPORT_DEGRADED error_id=stats-out-of-range\n";
    } else {
      keys.stats_push_secs = static_cast<std::uint64_t>(seconds);
    }
  }
  if (auto read = read_count(config, kMaxAccept, 65535, keys.max_new_logins_per_minute, &keys.max_accept_line); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = read_flag_into(config, kReconnectDelay, keys.reconnect_cooldown_enabled); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = read_count(config, kMaxIgnoreList, kMaxListEntries, keys.max_ignore_list_entries,
                             &keys.max_ignore_list_line);
      !read) {
    return std::unexpected(read.error());
  }
  if (auto read = read_count(config, kMaxClones, 65535, keys.max_connections_per_ip, &keys.max_clones_line); !read) {
    return std::unexpected(read.error());
  }
  if (const auto hot = locate_config_value(config, kMaxHotList)) {
    const auto number = read_integer_key(*hot);
    if (!number) return std::unexpected(number.error());
    if (*number < 0) return std::unexpected(value_error(*hot, Kind::OutOfRange));
    keys.max_hot_list_unlimited = *number > kMaxListEntries;
    keys.max_hotlist_entries = keys.max_hot_list_unlimited ? 0 : static_cast<std::uint16_t>(*number);
    keys.max_hot_list_line = hot->line;
  }
  if (const auto check = locate_config_value(config, kVersionCheck)) {
    const auto flag = read_flag(*check);
    if (!flag) return std::unexpected(flag.error());
    keys.update_check_enabled = *flag;
    keys.version_check_line = check->line;
  }
  if (const auto leech = locate_config_value(config, kNoSaveLeech)) {
    const auto flag = read_flag(*leech);
    if (!flag) return std::unexpected(flag.error());
    keys.leech_history_persistence = !*flag;
  }
  return keys;
}

ConfigValueResult<LinkSwitches> read_link_switches(const FaceNapConfig& config, std::optional<bool> network_hub,
                                                   const LinkSwitches& base) {
  LinkSwitches switches = base;
  for (const auto& [key, target] : {std::pair{kSyncRegistered, &switches.sync_registered},
                                    std::pair{kSyncBans, &switches.sync_bans},
                                    std::pair{kAcceptRemoteUsers, &switches.accept_remote_users},
                                    std::pair{kCryptidEnable, &switches.cryptid_login_enabled}}) {
    if (auto read = read_flag_into(config, key, *target); !read) return std::unexpected(read.error());
  }
  if (network_hub) switches.hub_mode = *network_hub;
  return switches;
}

ConfigValueResult<std::optional<protocol::SecretBytes>> read_cryptid_key(const FaceNapConfig& config) {
  const auto key = locate_config_value(config, kCryptidKey);
  if (!key || key->value.empty()) return std::optional<protocol::SecretBytes>{};
  if (has_control_character(key->value)) return std::unexpected(value_error(*key, Kind::ControlCharacter));
  return std::optional<protocol::SecretBytes>(std::in_place, key->value);
}

}  // namespace korvane::facenap

#pragma once
// The appliers of the FaceNap configuration's key groups: each folds the values its reader
// settled into a working copy of the settings record through the validated setters, so that an
// imported value passes the same checks as one saved through the admin settings families, and
// names one FaceNap key when a check refuses (the setter's own error is dropped). Fields a group
// does not supply keep the working record's value. Then the assembly of what the import plans
// beside the record: the registered channels to create, the force-enter rules, the channel
// policy, the points and the counts of the report. Pure.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/import/facenap/config_keys/channel_keys.hpp"
#include "app/import/facenap/config_keys/config_values.hpp"
#include "app/import/facenap/config_keys/console_search_keys.hpp"
#include "app/import/facenap/config_keys/redirect_log_keys.hpp"
#include "app/import/facenap/config_keys/share_keys.hpp"
#include "app/import/facenap/config_keys/stats_link_keys.hpp"
#include "app/import/target/import_target_snapshot.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

using SettingsValue = ConfigValueResult<open_nap_settings::OpenNapSettings>;

// The console user and speed (at most 10), the level names, the announcement and the login
// notice; the announcement interval, deliveries and body and the notice body are kept.
[[nodiscard]] SettingsValue apply_console_keys(const ConsoleKeys& keys, open_nap_settings::OpenNapSettings settings);
// The eleven search and browse values, refused as one family on [Server] DefSearchResults.
[[nodiscard]] SettingsValue apply_search_keys(const SearchKeys& keys, open_nap_settings::OpenNapSettings settings);
// The share caps, the minimum share, the three switches; the kept Local2Global external
// address must still be usable.
[[nodiscard]] SettingsValue apply_share_keys(const ShareKeys& keys, open_nap_settings::OpenNapSettings settings);
// The channel switches, the chat flood (with the kept mute minutes), the keyword autojoin and
// the extended report (with its kept true-stats switch).
[[nodiscard]] SettingsValue apply_channel_keys(const ChannelKeys& keys, open_nap_settings::OpenNapSettings settings);
// The login consent; its body and accept phrase are kept.
[[nodiscard]] SettingsValue apply_attest_keys(const AttestKeys& keys, open_nap_settings::OpenNapSettings settings);
// The connection and list limits, the statistics interval, the update check (with its kept
// endpoint) and the leech history switch.
[[nodiscard]] SettingsValue apply_stats_keys(const StatsKeys& keys, open_nap_settings::OpenNapSettings settings);

// One linked server of the installation as the counts need it.
struct ImportedLinkSummary {
  std::string host_port;  // host ":" port
  bool auto_reconnect = false;
};

// What the assembly takes from the mapped configuration.
struct AssemblyInput {
  open_nap_settings::OpenNapSettings settings;
  ChannelKeys channels;
  RatingKeys rating;
  std::vector<RedirectTarget> redirect_targets;
  std::vector<ImportedLinkSummary> linked_servers;
};

struct ImportAssemblyCounts {
  std::uint64_t unmatched_redirect_entries = 0;  // no linked server has that host:port
  std::uint64_t channels_to_create = 0;
  std::uint64_t force_enter_rules = 0;
  std::uint64_t linked_servers = 0;
  std::uint64_t linked_servers_with_redirect = 0;
  std::uint64_t linked_servers_reconnecting = 0;
  friend bool operator==(const ImportAssemblyCounts&, const ImportAssemblyCounts&) = default;
};

struct ImportAssembly {
  open_nap_settings::OpenNapSettings settings;  // with the force-enter switches and rules
  std::vector<channel::RegisteredChannel> channels_to_create;
  channel::ChannelRuntimePolicy channel_policy;  // the target's revision and anonymous cap
  bool channel_count_warning = false;            // created plus registered reach the total cap
  open_nap_settings::PointSettings point_settings;
  std::vector<IniKeyRef> points_kept_target_values;
  ImportAssemblyCounts counts;
};

// A force-enter channel whose key equals the ASCII-lowered name of a registered channel of the
// target (names empty or over 32 bytes skipped) takes that channel's stored name and creates
// none; the others are created with the default topic and message of the day in the settings'
// protocol language.
[[nodiscard]] ConfigValueResult<ImportAssembly> assemble_import_result(AssemblyInput input,
                                                                       const import_target::ImportTargetSnapshot& target);

}  // namespace korvane::facenap

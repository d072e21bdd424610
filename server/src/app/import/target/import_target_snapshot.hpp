#pragma once
// ImportTargetSnapshot: an owned copy of every part of a target's configuration that an
// imported installation can change (log output, server settings, the three deny and block
// lists, registered channels and the channel runtime policy, point settings, link settings and
// the CryptID switches). The import lays the installation's settings over it and compares the
// stored families with it again before it overwrites one. A plain value: nothing here refers to
// live state. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/persistence/server_link_settings.hpp"
#include "settings/documents/point_settings.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "state/channels/store/channel_runtime_policy.hpp"
#include "state/channels/store/registered_channel.hpp"

namespace korvane::import_target {

struct ImportTargetSnapshot {
  // Log output; its revision is not kept.
  std::optional<std::uint64_t> diagnostic_log_expires_at;
  std::optional<std::string> diagnostic_log_span;
  std::vector<std::string> hidden_notice_modes;
  bool login_logout = true;
  bool search_requests = true;
  bool file_transfers = true;
  bool browse = true;  // the stored fourth switch; admin actions are always logged
  bool admin_actions = true;
  // None when the target has never saved its settings.
  std::optional<open_nap_settings::OpenNapSettings> server_settings;
  std::int64_t server_settings_revision = 0;  // of the stored settings; 0 without them
  std::vector<std::string> user_id_blacklist_fragments;
  std::vector<std::string> password_denylist_entries;
  std::vector<std::string> filename_block_rules;
  std::vector<channel::RegisteredChannel> registered_channels;
  // The one part that keeps its revision.
  channel::ChannelRuntimePolicy channel_runtime_policy;
  open_nap_settings::PointSettings point_settings;
  server_link_persistence::ServerLinkSettings link_settings;
  bool cryptid_login_enabled = false;
  bool cryptid_key_configured = false;
  friend bool operator==(const ImportTargetSnapshot&, const ImportTargetSnapshot&) = default;
};

// The built-in defaults: no diagnostic-log expiry, the four log switches on, no server settings,
// empty lists, the default channel policy (revision 1), the built-in point document, the default
// link settings (meta port 8875, no direct-link limit) and CryptID off.
ImportTargetSnapshot default_import_target_snapshot();

// The same snapshot with its registered-channel list replaced.
ImportTargetSnapshot with_registered_channels(ImportTargetSnapshot snapshot,
                                              std::vector<channel::RegisteredChannel> channels);

enum class ReservedSettingKind : std::uint8_t { ConsoleUsername, LevelNames };

// "console-username", "level-names".
std::string_view reserved_setting_kind_id(ReservedSettingKind kind);

struct ReservedSettingName {
  ReservedSettingKind kind = ReservedSettingKind::ConsoleUsername;
  std::string name;  // folded as user-name keys are
  friend bool operator==(const ReservedSettingName&, const ReservedSettingName&) = default;
};

// The console user name, then the built-in level names and the six configured ones, each fold
// once among the level names (the first occurrence wins; the console entry is not part of that
// de-duplication).
std::vector<ReservedSettingName> collect_reserved_setting_names(const open_nap_settings::OpenNapSettings& settings);

}  // namespace korvane::import_target

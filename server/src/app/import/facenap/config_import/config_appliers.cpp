#include "app/import/facenap/config_import/config_appliers.hpp"

#include <algorithm>
#include <utility>

#include "settings/record/settings_fallbacks.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "settings/record/validated_setters.hpp"
#include "app/import/facenap/config_keys/shared_key_refs.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;
using open_nap_settings::OpenNapSettings;

constexpr IniKeyRef kLevelsLeech{"Levels", "Leech"};
constexpr IniKeyRef kShareAllow{"Share", "Allow"};
constexpr IniKeyRef kLocal2GlobalLevel{"Share", "Local2GlobalLevel"};
constexpr IniKeyRef kNewReportPort{"NewReport", "Port"};
constexpr IniKeyRef kForceEnterChannel{"Channels", "ForceEnterChannel"};
constexpr IniKeyRef kEnableRating{"Other5", "EnableRating"};

constexpr std::uint8_t kMaxConsoleSpeed = 10;
constexpr std::size_t kMaxRegisteredNameBytes = 32;

// A setter's result with its refusal replaced by Rejected on the key that fed it.
SettingsValue rejected_on(open_nap_settings::SettingsResult result, IniKeyRef key, std::optional<std::uint64_t> line) {
  if (!result) return std::unexpected(reject_key(line, key));
  return std::move(*result);
}

std::optional<std::uint64_t> if_enabled(const SwitchedValue& value) {
  return value.enabled ? std::optional<std::uint64_t>(value.value) : std::nullopt;
}

std::optional<std::uint32_t> if_enabled_u32(const SwitchedValue& value) {
  return value.enabled ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value.value)) : std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The stored name of the registered channel whose lowered name is the key, if any.
std::optional<std::string> registered_match(std::span<const channel::RegisteredChannel> registered,
                                            std::string_view channel_key) {
  for (const channel::RegisteredChannel& channel : registered) {
    if (channel.name.empty() || channel.name.size() > kMaxRegisteredNameBytes) continue;
    if (ascii_lower(channel.name) == channel_key) return channel.name;
  }
  return std::nullopt;
}

bool points_are_usable(const open_nap_settings::PointSettings& points) {
  const bool amounts_not_negative = points.initial_grant >= 0 && points.channel_message_credit >= 0 &&
                                    points.accepted_search_cost >= 0 && points.transfer_requester_cost >= 0 &&
                                    points.transfer_sharer_reward >= 0 && points.negative_limit >= 0;
  const auto block_usable = [](const open_nap_settings::PointBlockSettings& block) {
    return block.share_count.value != 0 && block.share_size.value != 0;
  };
  return amounts_not_negative && block_usable(points.search_block) && block_usable(points.browse_queue_block);
}

// A share count above 0 in the file is a threshold the installation enforced: it is switched on
// here with that count. One the installation switched off (0) keeps the target's value and
// switch, and says so; an absent key changes nothing.
void take_share_count(const ShareThreshold& imported, open_nap_settings::PointCountThreshold& threshold, IniKeyRef key,
                      std::vector<IniKeyRef>& kept) {
  if (imported.enabled) {
    threshold.value = imported.value;
    if (imported.present) threshold.enabled = true;
  } else {
    kept.push_back(key);
  }
}

}  // namespace

SettingsValue apply_console_keys(const ConsoleKeys& keys, OpenNapSettings settings) {
  auto named = rejected_on(open_nap_settings::with_console_username(std::move(settings), keys.console_username),
                           kConsoleUser, keys.console_user_line);
  if (!named) return named;
  if (keys.console_speed > kMaxConsoleSpeed) {
    return std::unexpected(key_error(kConsoleSpeed, keys.console_speed_line, ConfigValueProblem::of(Kind::OutOfRange)));
  }
  named->console_speed = keys.console_speed;
  auto levels = rejected_on(open_nap_settings::with_level_names(std::move(*named), keys.level_names), kLevelsLeech,
                            keys.first_level_line);
  if (!levels) return levels;
  const std::uint16_t interval = levels->announcement_interval_days;
  const std::uint32_t deliveries = levels->announcement_max_deliveries;
  const std::string announcement_body = levels->announcement_body;
  auto announced = rejected_on(
      open_nap_settings::with_announcement_settings(std::move(*levels), keys.announcement_enabled, interval, deliveries,
                                                    keys.announcement_sender, announcement_body),
      kAnnouncementsUser, keys.announcement_user_line);
  if (!announced) return announced;
  const std::string notice_body = announced->login_notice_body;
  return rejected_on(open_nap_settings::with_login_notice_settings(std::move(*announced), keys.login_notice_enabled,
                                                                   keys.login_message_sender, notice_body),
                     kLoginImUser, keys.login_im_user_line);
}

SettingsValue apply_search_keys(const SearchKeys& keys, OpenNapSettings settings) {
  const open_nap_settings::SearchLimits limits{
      .default_results = keys.search_default_results,
      .owner_result_cap = if_enabled_u32(keys.search_owner_result_cap),
      .remote_search_enabled = keys.remote_search_enabled,
      .remote_search_max_results = keys.remote_search_max_results,
      .combined_query_rate_limit = keys.combined_query_rate_limit,
      .browse_max_results = if_enabled_u32(keys.browse_max_results),
      .remote_browse_max_results = if_enabled_u32(keys.remote_browse_max_results),
  };
  return rejected_on(open_nap_settings::with_search_limits(std::move(settings), limits), kDefSearchResults,
                     keys.def_search_line);
}

SettingsValue apply_share_keys(const ShareKeys& keys, OpenNapSettings settings) {
  auto limited = rejected_on(
      open_nap_settings::with_share_limits(std::move(settings), if_enabled(keys.share_per_user_cap),
                                           if_enabled(keys.share_server_total_cap), keys.share_search_paused),
      kShareAllow, keys.allow_line);
  if (!limited) return limited;
  limited->min_share_ban_files = if_enabled(keys.min_share_ban_files);
  limited->min_share_ban_bytes = if_enabled(keys.min_share_ban_bytes);
  limited->min_share_grace_secs = keys.min_share_grace_secs;
  limited->min_share_ban_combination = keys.min_share_ban_combination;
  limited->prevent_shouting = keys.prevent_shouting;
  limited->local2global_moderator_only = keys.local2global_moderator_only;
  limited->filename_blocklist_enabled = keys.filename_blocklist_enabled;
  const auto& external = limited->local2global_external_address;
  if (external && open_nap_settings::is_refused_external_address(*external)) {
    return std::unexpected(reject_key(keys.local2global_line, kLocal2GlobalLevel));
  }
  return limited;
}

SettingsValue apply_channel_keys(const ChannelKeys& keys, OpenNapSettings settings) {
  settings.show_operators = keys.show_operators;
  settings.chat_timestamp = keys.chat_timestamp;
  settings.channel_rtf_enabled = keys.channel_rtf_enabled;
  settings.enable_msgserv = keys.enable_msgserv;
  settings.channel_log_enabled = keys.channel_log_enabled;
  const std::uint32_t mute_minutes = settings.chat_flood_mute_minutes;
  auto flood = rejected_on(
      open_nap_settings::with_chat_flood_settings(std::move(settings), keys.chat_flood_enabled,
                                                  keys.chat_flood_window_seconds, keys.chat_flood_same_message_count,
                                                  keys.chat_flood_total_message_count, mute_minutes),
      kFloodRepeat, keys.flood_repeat_line);
  if (!flood) return flood;
  OpenNapSettings joined = open_nap_settings::set_keyword_file_autojoin(
      std::move(*flood), keys.keyword_file_autojoin_enabled, keys.keyword_file_autojoin_prefix);
  joined.prepend_channel_hash = keys.prepend_channel_hash;
  const bool true_stats = joined.extended_report_true_stats;
  return rejected_on(open_nap_settings::with_extended_report(std::move(joined), keys.extended_report_enabled,
                                                             keys.extended_report_hide_small_or_hub, true_stats,
                                                             keys.extended_report_port),
                     kNewReportPort, keys.extended_report_line);
}

SettingsValue apply_attest_keys(const AttestKeys& keys, OpenNapSettings settings) {
  open_nap_settings::ConsentSettings consent = keys.consent;
  consent.body = settings.consent.body;
  consent.accept_phrase = settings.consent.accept_phrase;
  if (!consent.mistype_ban_enabled) {
    consent.mistype_ban_attempts = settings.consent.mistype_ban_attempts;
    consent.mistype_ban_hours = settings.consent.mistype_ban_hours;
  }
  return rejected_on(open_nap_settings::with_consent_settings(std::move(settings), std::move(consent)), kAttestCount,
                     keys.attest_count_line);
}

SettingsValue apply_stats_keys(const StatsKeys& keys, OpenNapSettings settings) {
  settings.stats_push_secs = keys.stats_push_secs;
  settings.max_new_logins_per_minute = keys.max_new_logins_per_minute;
  settings.reconnect_cooldown_enabled = keys.reconnect_cooldown_enabled;
  if (keys.max_ignore_list_entries > kMaxListEntries) {
    return std::unexpected(reject_key(keys.max_ignore_list_line, kMaxIgnoreList));
  }
  settings.max_ignore_list_entries = keys.max_ignore_list_entries;
  if (keys.max_connections_per_ip > kMaxListEntries) {
    return std::unexpected(key_error(kMaxClones, keys.max_clones_line, ConfigValueProblem::of(Kind::OutOfRange)));
  }
  settings.max_connections_per_ip = keys.max_connections_per_ip;
  if (keys.max_hotlist_entries > kMaxListEntries) {
    return std::unexpected(reject_key(keys.max_hot_list_line, kMaxHotList));
  }
  settings.max_hotlist_entries = keys.max_hotlist_entries;
  const std::string endpoint = settings.update_check_endpoint;
  auto checked = rejected_on(
      open_nap_settings::with_update_check_settings(std::move(settings), keys.update_check_enabled, endpoint),
      kVersionCheck, keys.version_check_line);
  if (!checked) return checked;
  checked->leech_history_persistence = keys.leech_history_persistence;
  return checked;
}

ConfigValueResult<ImportAssembly> assemble_import_result(AssemblyInput input,
                                                         const import_target::ImportTargetSnapshot& target) {
  ImportAssembly assembly;
  const auto locale = open_nap_settings::to_catalog_locale(input.settings.protocol_locale);

  // Registered channels to create, and the rules naming them as they will be stored.
  std::vector<open_nap_settings::ForceEnterRule> rules;
  for (const ForceEnterChannel& entry : input.channels.force_enter_channels) {
    open_nap_settings::ForceEnterRule rule = entry.rule;
    if (auto stored = registered_match(target.registered_channels, entry.channel_key)) {
      rule.channel_name = std::move(*stored);
    } else {
      assembly.channels_to_create.push_back(channel::fill_registered_channel_defaults(entry.registered, locale));
    }
    rules.push_back(std::move(rule));
  }
  const std::optional<std::uint64_t> first_entry_line =
      input.channels.force_enter_channels.empty() ? std::nullopt
                                                  : std::optional(input.channels.force_enter_channels.front().line);
  open_nap_settings::ForceEnterSettings force_enter{
      .enabled = input.channels.force_enter_enabled,
      .confinement_enabled = input.channels.force_enter_confinement_enabled,
      .membership_gate_enabled = input.channels.force_enter_membership_gate_enabled,
      .exclude_from_membership_gate = input.channels.force_enter_exclude_from_membership_gate,
      .rules = rules,
      .share_settle_secs = input.settings.force_enter.share_settle_secs,
  };
  const std::size_t rule_count = rules.size();
  auto forced = open_nap_settings::with_force_enter_settings(std::move(input.settings), std::move(force_enter));
  if (!forced) return std::unexpected(reject_key(first_entry_line, kForceEnterChannel));
  assembly.settings = std::move(*forced);

  // The channel policy: the installation's limits under the target's revision and anonymous cap.
  const ChannelKeys& c = input.channels;
  channel::ChannelRuntimePolicy policy = target.channel_runtime_policy;
  if (c.max_channels_per_user > 15 || c.max_channels_total > 1023 || c.max_channel_public_bytes == 0 ||
      policy.revision == 0 || policy.anonymous_user_cap < 2) {
    return std::unexpected(reject_key(c.max_channels_line, kMaxChannels));
  }
  policy.allow_dynamic_create = c.allow_dynamic_create;
  policy.max_channels_per_user = c.max_channels_per_user;
  policy.max_channels_total = c.max_channels_total;
  policy.max_channel_public_bytes = c.max_channel_public_bytes;
  policy.anonymous_leech_identity = c.anonymous_leech_identity;
  assembly.channel_policy = policy;
  assembly.channel_count_warning =
      assembly.channels_to_create.size() + target.registered_channels.size() >= c.max_channels_total;

  // Points: the installation's amounts and switches over the target's document.
  open_nap_settings::PointSettings points = target.point_settings;
  const RatingKeys& r = input.rating;
  points.enabled = r.enabled;
  points.initial_grant = r.initial_grant;
  points.channel_message_credit = r.channel_message_credit;
  points.accepted_search_cost = r.accepted_search_cost;
  points.transfer_requester_cost = r.transfer_requester_cost;
  points.transfer_sharer_reward = r.transfer_sharer_reward;
  points.user_transfer_mod_plus_only = r.user_transfer_mod_plus_only;
  take_share_count(r.browse_queue_share_count, points.browse_queue_block.share_count, kSearchDomShare,
                   assembly.points_kept_target_values);
  take_share_count(r.search_share_count, points.search_block.share_count, kSearchBlockShare,
                   assembly.points_kept_target_values);
  if (!points_are_usable(points)) return std::unexpected(reject_key(std::nullopt, kEnableRating));
  assembly.point_settings = points;

  // The counts the report shows.
  ImportAssemblyCounts& counts = assembly.counts;
  const auto names_a_linked_server = [&input](std::string_view host_port) {
    return std::ranges::any_of(input.linked_servers,
                               [host_port](const ImportedLinkSummary& link) { return link.host_port == host_port; });
  };
  counts.unmatched_redirect_entries = static_cast<std::uint64_t>(std::ranges::count_if(
      input.redirect_targets, [&](const RedirectTarget& target_entry) {
        return !names_a_linked_server(target_entry.host_port);
      }));
  counts.channels_to_create = assembly.channels_to_create.size();
  counts.force_enter_rules = rule_count;
  counts.linked_servers = input.linked_servers.size();
  for (const ImportedLinkSummary& link : input.linked_servers) {
    if (std::ranges::any_of(input.redirect_targets,
                            [&link](const RedirectTarget& entry) { return entry.host_port == link.host_port; })) {
      ++counts.linked_servers_with_redirect;
    }
    if (link.auto_reconnect) ++counts.linked_servers_reconnecting;
  }
  return assembly;
}

}  // namespace korvane::facenap

#include "settings/control/settings_apply.hpp"

#include <limits>

#include "settings/record/settings_text_rules.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::uint64_t kMillisPerSecond = 1000;
constexpr std::uint32_t kNanosPerMilli = 1000000;
constexpr int kModeratorOnlyBit = 32;

}  // namespace

std::uint64_t pack_local2global(bool moderator_only,
                                const std::optional<json::Ipv4Address>& external_address) {
  std::uint64_t address = 0;
  if (external_address) {
    for (const std::uint8_t octet : external_address->octets) address = address << 8 | octet;
  }
  return (moderator_only ? std::uint64_t{1} << kModeratorOnlyBit : 0) | address;
}

std::uint64_t saturating_login_timeout_millis(const LoginTimeout& timeout) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t below_a_second = timeout.nanoseconds / kNanosPerMilli;
  if (timeout.seconds > (max - below_a_second) / kMillisPerSecond) return max;
  return timeout.seconds * kMillisPerSecond + below_a_second;
}

std::expected<void, OpenNapSettingsError> apply_open_nap_settings(
    const OpenNapSettingsControl& control, const OpenNapSettings& s,
    ClientProtocolSettings runtime_configuration) {
  if (s.server_fqdn.empty() || has_control_character(s.server_fqdn)) {
    return std::unexpected(invalid_settings());
  }
  const std::uint64_t revision = runtime_configuration.revision;
  if (RuntimeConfigurationSender* sender = control.runtime_configuration_sender()) {
    // Not kept only when the channel holds one at least as new, which then stays.
    (void)sender->offer(RuntimeConfiguration{std::move(runtime_configuration), s.server_fqdn});
  }
  const LiveSettingsCells& cells = control.cells();
  StartupSlots& slots = control.slots();

  cells.show_operators->store(s.show_operators);
  set_console_username_cell(*cells.console_username, s.console_username);
  set_console_speed_cell(*cells.console_speed, s.console_speed);
  set_invite_alias_cell(*cells.invite_alias, s.invite_alias);
  cells.private_message_byte_limit->store(s.private_message_byte_limit);
  set_transfer_request_limit_cell(*cells.transfer_request_limit, transfer_request_limit_of(s));
  set_share_limits_cell(*cells.share_limits, s);
  slots.share_pause.with_installed([&s](SharePause& pause) { pause.set_sharing_paused(s.share_search_paused); });
  cells.channel_rtf_enabled->store(s.channel_rtf_enabled);
  cells.prepend_channel_hash->store(s.prepend_channel_hash);
  set_keyword_autojoin_cell(*cells.keyword_file_autojoin, s.keyword_file_autojoin_enabled,
                            s.keyword_file_autojoin_prefix);
  slots.multi_login_policy.with_installed(
      [&s](MultiLoginPolicy& policy) { policy.set_multi_login_enabled(s.multi_login_enabled); });
  slots.open_nap_tls_runtime.with_installed(
      [&s](OpenNapTlsRuntime& runtime) { runtime.set_enabled(s.open_nap_tls_enabled); });
  slots.local2global.with_installed([&s](Local2GlobalSettings& local2global) {
    local2global.store(
        pack_local2global(s.local2global_moderator_only, s.local2global_external_address));
  });
  slots.channel_log.with_installed(
      [&s](ChannelLogSwitch& log) { log.set_channel_log_enabled(s.channel_log_enabled); });
  slots.channel_log_retention.with_installed([&s](ChannelLogRetention& retention) {
    retention.set_retention_days(s.channel_log_retention_days);
  });
  slots.metric_retention.with_installed(
      [&s](MetricRetention& retention) { retention.set_metric_retention_days(s.retention_days); });
  cells.msgserv_enabled->store(s.enable_msgserv);
  cells.password_minimum_length->store(
      s.password_minimum_length_enabled ? s.password_minimum_length : 0);
  slots.session_limits.with_installed([&s](SessionLimits& limits) {
    limits.set_max_sessions(s.max_sessions);
    if (!s.login_timeout.is_zero()) {
      limits.set_login_timeout_millis(saturating_login_timeout_millis(s.login_timeout));
    }
  });
  slots.full_settings.with_installed(
      [&s](FullSettingsConsumer& consumer) { consumer.accept(clone_open_nap_settings(s)); });
  set_force_enter_cell(*cells.force_enter, s.force_enter);
  set_announcement_cell(*cells.announcement, announcement_of(s));
  set_level_names_cell(*cells.level_names, s.role_display_names);
  replace_shared_text(*cells.login_message_sender, s.login_message_sender);
  set_chat_flood_cell(*cells.chat_flood, chat_flood_of(s));
  set_login_rate_cell(*cells.login_rate, login_rate_of(s));
  set_search_limits_cell(*cells.search_limits, search_limits_of(s));
  control.raise_applied_revision(revision);
  return {};
}

}  // namespace korvane::open_nap_settings

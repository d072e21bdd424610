#include "settings/control/client_protocol_settings.hpp"

#include <limits>
#include <utility>

#include "settings/legacy_config_vars/legacy_variables.hpp"

namespace korvane::open_nap_settings {

std::expected<ClientProtocolSettings, OpenNapSettingsError> new_client_protocol_settings(
    std::uint64_t revision, bool allow_unregistered, std::optional<std::string> common_password,
    std::uint64_t unregistered_level, ProtocolLocale protocol_locale) {
  if (unregistered_level > static_cast<std::uint64_t>(UserLevel::user)) {
    return std::unexpected(invalid_settings());
  }
  ClientProtocolSettings settings;
  settings.unregistered_level = unregistered_level;
  settings.consent = default_consent_settings();
  settings.login_message_sender = std::string(kDefaultLoginImSender);
  settings.common_password = std::move(common_password);
  settings.revision = revision;
  settings.allow_unregistered = allow_unregistered;
  settings.protocol_locale = protocol_locale;
  return settings;
}

std::expected<ClientProtocolSettings, OpenNapSettingsError> build_runtime_settings(
    const OpenNapSettings& settings, std::uint64_t revision) {
  auto built = new_client_protocol_settings(revision, settings.allow_unregistered,
                                            settings.common_password, settings.unregistered_level,
                                            settings.protocol_locale);
  if (!built) return built;
  built->client_block_rules = settings.client_block_rules;
  built->blocked_transfer_ports = settings.blocked_transfer_ports;
  built->block_transfer_port = settings.block_transfer_port;
  built->trap_ports = settings.trap_ports;
  built->enable_trap_port = settings.enable_trap_port;
  built->login_message_sender = settings.login_message_sender;
  built->login_notice_body = settings.login_notice_body;
  built->login_notice_enabled = settings.login_notice_enabled;
  built->motd = settings.motd;
  built->share_limits = legacy_config_vars::read_share_limit_variables(settings);
  built->consent = settings.consent;
  built->liveness_probe_reply_timeout_ms = settings.server_liveness_probe_reply_timeout_ms;
  built->user_id_blacklist_enabled = settings.user_id_blacklist_enabled;
  return built;
}

SearchLimitSettings search_limits_of(const OpenNapSettings& settings) {
  SearchLimitSettings limits;
  limits.owner_result_cap = settings.search_owner_result_cap;
  limits.remote_browse_max_results = settings.remote_browse_max_results;
  limits.search_default_results = settings.search_default_results;
  limits.search_default_results_copy = settings.search_default_results;
  // Not value_or: it would narrow the largest 64-bit value to the option's 32 bits.
  limits.browse_max_results = settings.browse_max_results
                                  ? std::uint64_t{*settings.browse_max_results}
                                  : std::numeric_limits<std::uint64_t>::max();
  limits.remote_search_max_results = settings.remote_search_max_results;
  limits.combined_query_rate_limit = settings.combined_query_rate_limit.value_or(0);
  limits.remote_search_enabled = settings.remote_search_enabled;
  limits.browse_unlimited = !settings.browse_max_results.has_value();
  return limits;
}

SearchLimitSettings snapshot_limit_settings(SearchLimitCell& cell) {
  return cell.with([](const SearchLimitSettings& limits) { return limits; })
      .value_or(SearchLimitSettings{});
}

}  // namespace korvane::open_nap_settings

#include "open_nap_settings/record/settings_decoding.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "admin/request_documents/uuid_value.hpp"
#include "open_nap_settings/record/password_hash_check.hpp"
#include "open_nap_settings/record/settings_construction.hpp"
#include "open_nap_settings/record/settings_fallbacks.hpp"
#include "open_nap_settings/record/settings_text_rules.hpp"
#include "open_nap_settings/record/validated_setters.hpp"
#include "open_nap_settings/runtime_document.hpp"
#include "open_nap_settings/section_documents.hpp"
#include "bans/ban_target_address.hpp"
#include "protocol_text/catalog.hpp"

namespace korvane::open_nap_settings {
namespace {

using Decoded = std::expected<OpenNapSettings, OpenNapSettingsError>;

constexpr std::uint64_t kMaxPerIpOrListEntries = 256;
constexpr std::uint8_t kMaxConsoleSpeed = 10;
constexpr std::uint32_t kMaxCombinedQueryRate = 20;
constexpr std::uint64_t kMaxLoginsPerMinute = 65535;
constexpr std::uint64_t kMillisPerSecond = 1000;
constexpr std::uint32_t kNanosPerMilli = 1000000;
constexpr std::uint16_t kDefaultExtendedReportPort = 1228;

OpenNapSettingsError stored_fatal() {
  return OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidStoredSettings);
}

std::unexpected<OpenNapSettingsError> refuse_stored() { return std::unexpected(stored_fatal()); }
std::unexpected<OpenNapSettingsError> refuse_range() { return std::unexpected(invalid_settings()); }

struct Documents {
  ListenerDocument listeners;
  RuntimeDocument runtime;
  IdentityDocument identity;
};

// Steps 1 and 2: the revisions, then the three documents in order.
[[nodiscard]] std::expected<Documents, OpenNapSettingsError> read_documents(const StoredSection& listeners,
                                                             const StoredSection& runtime,
                                                             const StoredSection& identity) {
  if (listeners.revision != runtime.revision || identity.revision != 1) return refuse_stored();
  auto listener_document = parse_listener_document(listeners.json);
  if (!listener_document) return refuse_stored();
  auto runtime_document = parse_runtime_document(runtime.json);
  if (!runtime_document) return refuse_stored();
  auto identity_document = parse_identity_document(identity.json);
  if (!identity_document) return refuse_stored();
  return Documents{std::move(*listener_document), std::move(*runtime_document),
                   std::move(*identity_document)};
}

// Step 3: a UUID in one of its four text forms, never the nil UUID.
[[nodiscard]] std::expected<ServerId, OpenNapSettingsError> read_server_id(const IdentityDocument& identity) {
  const auto id = admin::parse_uuid(identity.server_id);
  if (!id || id->bytes == ServerId{}) return refuse_stored();
  return id->bytes;
}

// Steps 4 and 5: address literals with a port other than 0; at least one, none twice.
[[nodiscard]] std::expected<std::vector<ListenerEndpoint>, OpenNapSettingsError> read_endpoints(
    const ListenerDocument& document) {
  std::vector<ListenerEndpoint> endpoints;
  for (const EndpointDocument& entry : document.endpoints) {
    const auto address = bans::parse_ip_address(entry.address);
    if (!address || entry.port == 0) return refuse_stored();
    endpoints.push_back({*address, entry.port});
  }
  if (endpoints.empty()) return refuse_stored();
  for (auto it = endpoints.begin(); it != endpoints.end(); ++it) {
    if (std::find(endpoints.begin(), it, *it) != it) return refuse_stored();
  }
  return endpoints;
}

// Step 6: a per-second limit, when stored, wins (times 60, at most 65535).
std::uint16_t effective_logins_per_minute(const RuntimeDocument& document) {
  if (!document.max_new_logins_per_second) return document.max_new_logins_per_minute;
  return static_cast<std::uint16_t>(
      std::min<std::uint64_t>(std::uint64_t{*document.max_new_logins_per_second} * 60,
                              kMaxLoginsPerMinute));
}

// Steps 7 to 9: the common password and the unregistered level are checked as stored data,
// then the constructor checks the rest.
[[nodiscard]] Decoded construct(const RuntimeDocument& document, std::vector<ListenerEndpoint> endpoints) {
  std::optional<std::string> common_password;
  if (const auto* required = std::get_if<CommonPasswordRequired>(&document.common_password)) {
    auto checked = parse_password_hash(required->password_hash);
    if (!checked) return refuse_stored();
    common_password = std::move(*checked);
  }
  if (document.unregistered_level < 0 ||
      document.unregistered_level > static_cast<std::int64_t>(UserLevel::console)) {
    return refuse_stored();
  }
  const LoginTimeout timeout{
      document.login_timeout_millis / kMillisPerSecond,
      static_cast<std::uint32_t>(document.login_timeout_millis % kMillisPerSecond) * kNanosPerMilli};
  return new_open_nap_settings(std::move(endpoints), {}, document.max_sessions,
                               document.max_payload, timeout, document.server_fqdn,
                               document.protocol_locale, document.allow_unregistered,
                               std::move(common_password),
                               static_cast<std::uint64_t>(document.unregistered_level));
}

// Step 17: the newest of the stored alias forms, else the first word of the locale's text.
std::string stored_invite_alias(const OpenNapSettings& settings, const RuntimeDocument& document) {
  if (document.invite_alias) return *document.invite_alias;
  if (document.invite_aliases) {
    return document.invite_aliases->empty() ? std::string() : document.invite_aliases->front();
  }
  if (document.force_invite_command) return *document.force_invite_command;
  return std::string(first_word(protocol_text::lookup_protocol_text(
      protocol_text::Key::INVITE_ALIAS, to_catalog_locale(settings.protocol_locale))));
}

// Steps 10 to 17: admission, the console user, notices and chat limits.
[[nodiscard]] Decoded decode_admission_and_chat(OpenNapSettings settings, const RuntimeDocument& document) {
  if (document.retained_common_password_hash) {
    auto checked = parse_password_hash(*document.retained_common_password_hash);
    if (!checked) return std::unexpected(std::move(checked.error()));
    settings.retained_common_password_hash = std::move(*checked);
  }
  if (document.max_connections_per_ip > kMaxPerIpOrListEntries) return refuse_range();
  settings.max_connections_per_ip = document.max_connections_per_ip;
  settings.max_new_logins_per_minute = effective_logins_per_minute(document);
  settings.reconnect_cooldown_enabled = document.reconnect_cooldown_enabled;
  settings.allow_two_byte_username = document.allow_two_byte_username;
  auto named = with_console_username(std::move(settings), document.console_username);
  if (!named) return named;
  settings = std::move(*named);
  if (document.console_speed > kMaxConsoleSpeed) return refuse_range();
  settings.console_speed = document.console_speed;
  auto noticed = with_login_notice_settings(std::move(settings), document.login_notice_enabled,
                                            document.login_message_sender,
                                            document.login_notice_body);
  if (!noticed) return noticed;
  auto with_message = with_motd(std::move(*noticed), document.motd);
  if (!with_message) return with_message;
  settings = std::move(*with_message);
  if (document.max_ignore_list_entries > kMaxPerIpOrListEntries ||
      document.max_hotlist_entries > kMaxPerIpOrListEntries) {
    return refuse_range();
  }
  settings.max_ignore_list_entries = document.max_ignore_list_entries;
  settings.max_hotlist_entries = document.max_hotlist_entries;
  settings.show_operators = document.show_operators;
  settings.old_op_say = document.old_op_say;
  const std::string alias = stored_invite_alias(settings, document);
  return with_invite_alias(std::move(settings), alias);
}

bool present_and_zero(const std::optional<std::uint32_t>& value) { return value && *value == 0; }

// Steps 18 to 23: search limits, block rules, retention, update check, channel logs, reports
// and services.
[[nodiscard]] Decoded decode_search_and_services(OpenNapSettings settings, const RuntimeDocument& document) {
  if (document.search_default_results == 0 || document.remote_search_max_results == 0 ||
      present_and_zero(document.search_owner_result_cap) ||
      present_and_zero(document.browse_max_results) ||
      present_and_zero(document.remote_browse_max_results) ||
      (document.combined_query_rate_limit &&
       (*document.combined_query_rate_limit == 0 ||
        *document.combined_query_rate_limit > kMaxCombinedQueryRate))) {
    return refuse_range();
  }
  settings.search_default_results = document.search_default_results;
  settings.search_owner_result_cap = document.search_owner_result_cap;
  settings.remote_search_enabled = document.remote_search_enabled;
  settings.remote_search_max_results = document.remote_search_max_results;
  settings.combined_query_rate_limit = document.combined_query_rate_limit;
  settings.browse_max_results = document.browse_max_results;
  settings.remote_browse_max_results = document.remote_browse_max_results;
  auto ruled = with_client_block_rules(std::move(settings), document.client_block_rules);
  if (!ruled) return ruled;
  settings = std::move(*ruled);
  if (document.retention_days == 0) return refuse_range();
  settings.retention_days = document.retention_days;
  auto checked = with_update_check_settings(std::move(settings), document.update_check_enabled,
                                            document.update_check_endpoint);
  if (!checked) return checked;
  settings = std::move(*checked);
  settings.chat_timestamp = document.chat_timestamp;
  settings.channel_log_enabled = document.channel_log_enabled;
  if (document.channel_log_retention_days == 0) return refuse_range();
  settings.channel_log_retention_days = document.channel_log_retention_days;

  settings.enable_msgserv = document.enable_msgserv;
  settings.user_id_blacklist_enabled = document.user_id_blacklist_enabled;
  settings.filename_blocklist_enabled = document.filename_blocklist_enabled;
  settings.extended_report_enabled = document.extended_report_enabled;
  settings.extended_report_hide_small_or_hub = document.extended_report_hide_small_or_hub;
  settings.extended_report_true_stats = document.extended_report_true_stats;
  // A display name the setter refuses is dropped without a word; the record keeps its own.
  if (auto shown = with_display_name(settings, document.display_name)) settings = std::move(*shown);
  settings.startup_browser_enabled = document.startup_browser_enabled;
  settings.upnp_enabled = document.upnp_enabled;
  settings = set_protocol_language_name(std::move(settings), document.protocol_language_name);
  settings.listall_for_users = document.listall_for_users;
  settings.extended_report_port = document.extended_report_port == 0 ? kDefaultExtendedReportPort
                                                                     : document.extended_report_port;
  if (document.password_minimum_length == 0) return refuse_range();
  settings.password_minimum_length_enabled = document.password_minimum_length_enabled;
  settings.password_minimum_length = document.password_minimum_length;
  if (document.private_message_byte_limit == 0) return refuse_range();
  settings.private_message_byte_limit = document.private_message_byte_limit;
  return settings;
}

// Steps 24 to 29: transfer request limit, share caps, channels, forced entry.
[[nodiscard]] Decoded decode_transfers_and_channels(OpenNapSettings settings, const RuntimeDocument& document) {
  if (document.transfer_request_window_minutes == 0 || document.transfer_request_count == 0 ||
      document.transfer_request_block_duration == 0) {
    return refuse_range();
  }
  settings.transfer_request_window_minutes = document.transfer_request_window_minutes;
  settings.transfer_request_count = document.transfer_request_count;
  settings.transfer_request_block_duration = document.transfer_request_block_duration;
  settings.transfer_request_ban_minutes = document.transfer_request_ban_minutes;
  settings.transfer_request_block_unit = document.transfer_request_block_unit;
  settings.transfer_request_block_method = document.transfer_request_block_method;
  settings.transfer_request_limit_enabled = document.transfer_request_limit_enabled;
  if ((document.share_per_user_cap && *document.share_per_user_cap == 0) ||
      (document.share_server_total_cap && *document.share_server_total_cap == 0)) {
    return refuse_range();
  }
  settings.share_per_user_cap = document.share_per_user_cap;
  settings.share_server_total_cap = document.share_server_total_cap;
  settings.share_search_paused = document.share_search_paused;
  settings.channel_rtf_enabled = document.channel_rtf_enabled;
  settings.prepend_channel_hash = document.prepend_channel_hash;
  settings = set_keyword_file_autojoin(std::move(settings), document.keyword_file_autojoin_enabled,
                                       document.keyword_file_autojoin_prefix);
  auto entered = with_force_enter_settings(std::move(settings), document.force_enter);
  if (!entered) return entered;
  settings = std::move(*entered);
  settings.leech_history_persistence = document.leech_history_persistence;
  return settings;
}

// Steps 30 to 42: the fallbacks, chat flood, remote admin, ports, shares and wire timing.
[[nodiscard]] Decoded decode_remaining(OpenNapSettings settings, const RuntimeDocument& document,
                                       std::ostream& diagnostics) {
  settings = decode_local2global(std::move(settings), document.local2global_moderator_only,
                                 document.local2global_external_address, diagnostics);
  settings = decode_consent(std::move(settings), document.consent, diagnostics);
  settings = decode_announcement(std::move(settings), document, diagnostics);
  settings.announcement_revision = document.announcement_revision == 0
                                       ? 1
                                       : document.announcement_revision;
  settings = decode_role_labels(std::move(settings), document.role_display_names, diagnostics);
  if (document.chat_flood_window_seconds == 0 || document.chat_flood_same_message_count == 0 ||
      document.chat_flood_total_message_count == 0 || document.chat_flood_mute_minutes == 0) {
    return refuse_range();
  }
  settings.chat_flood_window_seconds = document.chat_flood_window_seconds;
  settings.chat_flood_same_message_count = document.chat_flood_same_message_count;
  settings.chat_flood_total_message_count = document.chat_flood_total_message_count;
  settings.chat_flood_mute_minutes = document.chat_flood_mute_minutes;
  settings.chat_flood_enabled = document.chat_flood_enabled;
  settings.allow_register = document.allow_register;
  settings.prevent_shouting = document.prevent_shouting;
  if (document.remote_admin_password_hash) {
    auto checked = parse_password_hash(*document.remote_admin_password_hash);
    if (!checked) return std::unexpected(std::move(checked.error()));
    settings.remote_admin_password_hash = std::move(*checked);
  }
  settings.remote_admin_ok = document.remote_admin_ok;
  settings.blocked_transfer_ports = document.blocked_transfer_ports;
  settings.block_transfer_port = document.block_transfer_port;
  settings.trap_ports = document.trap_ports;
  settings.enable_trap_port = document.enable_trap_port;
  if (!document.allow_share) settings.share_search_paused = true;
  settings.min_share_ban_files = document.min_share_ban_files;
  settings.min_share_ban_bytes = document.min_share_ban_bytes;
  settings.min_share_leech_files = document.min_share_leech_files;
  settings.min_share_leech_bytes = document.min_share_leech_bytes;
  settings.min_share_grace_secs = document.min_share_grace_secs;
  settings.min_share_ban_combination = document.min_share_ban_combination;
  settings.min_share_leech_combination = document.min_share_leech_combination;
  settings.block_allow_share = document.block_allow_share;
  settings.block_allow_share_admins = document.block_allow_share_admins;
  settings = decode_wire_timing(std::move(settings), document, diagnostics);
  settings.drop_search_results = document.drop_search_results;
  settings.drop_search_requests = document.drop_search_requests;
  settings.drop_browse_results = document.drop_browse_results;
  settings.drop_browse_requests = document.drop_browse_requests;
  return settings;
}

}  // namespace

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> decode_open_nap_settings_sections(
    const StoredSection& listeners, const StoredSection& runtime, const StoredSection& identity,
    std::ostream& diagnostics) {
  auto documents = read_documents(listeners, runtime, identity);
  if (!documents) return std::unexpected(std::move(documents.error()));
  const RuntimeDocument& document = documents->runtime;
  auto server_id = read_server_id(documents->identity);
  if (!server_id) return std::unexpected(std::move(server_id.error()));
  auto endpoints = read_endpoints(documents->listeners);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));

  auto settings = construct(document, std::move(*endpoints));
  for (auto* step : {decode_admission_and_chat, decode_search_and_services,
                     decode_transfers_and_channels}) {
    if (settings) settings = step(std::move(*settings), document);
  }
  if (settings) settings = decode_remaining(std::move(*settings), document, diagnostics);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return LoadedOpenNapSettings{std::move(*settings), listeners.revision, *server_id};
}

}  // namespace korvane::open_nap_settings

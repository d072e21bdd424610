#include "open_nap_settings/record/settings_encoding.hpp"

#include <limits>

#include "json/ipv4_address.hpp"
#include "open_nap_settings/role_reserved_keys.hpp"
#include "open_nap_settings/section_documents.hpp"
#include "bans/ban_target_address.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::uint64_t kEncodeMillisPerSecond = 1000;
constexpr std::uint32_t kEncodeNanosPerMilli = 1000000;

std::optional<std::uint64_t> login_timeout_millis(const LoginTimeout& timeout) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t below_a_second = timeout.nanoseconds / kEncodeNanosPerMilli;
  if (timeout.seconds > (max - below_a_second) / kEncodeMillisPerSecond) return std::nullopt;
  return timeout.seconds * kEncodeMillisPerSecond + below_a_second;
}

// The standard text of an address: dotted decimal, or the compressed lower-case IPv6 form.
std::string address_text(const bans::IpAddress& address) {
  if (address.family == bans::IpAddress::Family::V6) {
    return bans::format_ipv6_canonical(address);
  }
  return json::format_ipv4_address(
      {{address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]}});
}

ConsentDocument consent_document_of(const ConsentSettings& consent) {
  ConsentDocument document;
  document.enabled = consent.enabled;
  document.body = consent.body;
  document.accept_phrase = consent.accept_phrase;
  document.chat_block = consent.chat_block;
  document.transfer_block = consent.transfer_block;
  document.mistype_ban_enabled = consent.mistype_ban_enabled;
  document.mistype_ban_attempts = consent.mistype_ban_attempts;
  document.mistype_ban_hours = consent.mistype_ban_hours;
  document.retention_days = consent.retention_days;
  return document;
}

}  // namespace

std::expected<RuntimeDocument, OpenNapSettingsError> runtime_document_of(
    const OpenNapSettings& s) {
  const auto millis = login_timeout_millis(s.login_timeout);
  if (!millis) return std::unexpected(invalid_settings());
  RuntimeDocument d;
  d.server_fqdn = s.server_fqdn;
  d.max_sessions = s.max_sessions;
  d.max_payload = s.max_payload;
  d.login_timeout_millis = *millis;
  d.max_connections_per_ip = s.max_connections_per_ip;
  d.max_new_logins_per_minute = s.max_new_logins_per_minute;
  d.reconnect_cooldown_enabled = s.reconnect_cooldown_enabled;
  d.console_username = s.console_username;
  d.console_speed = s.console_speed;
  d.protocol_locale = s.protocol_locale;
  d.allow_unregistered = s.allow_unregistered;
  if (s.common_password) {
    d.common_password = CommonPasswordRequired{*s.common_password};
  } else {
    d.common_password = CommonPasswordDisabled{};
  }
  d.retained_common_password_hash = s.retained_common_password_hash;
  d.unregistered_level = static_cast<std::int64_t>(s.unregistered_level);
  d.login_notice_enabled = s.login_notice_enabled;
  d.login_message_sender = s.login_message_sender;
  d.login_notice_body = s.login_notice_body;
  d.motd = s.motd;
  d.max_ignore_list_entries = s.max_ignore_list_entries;
  d.max_hotlist_entries = s.max_hotlist_entries;
  d.show_operators = s.show_operators;
  d.old_op_say = s.old_op_say;
  d.invite_alias = s.invite_alias;
  d.search_default_results = s.search_default_results;
  d.search_owner_result_cap = s.search_owner_result_cap;
  d.remote_search_enabled = s.remote_search_enabled;
  d.remote_search_max_results = s.remote_search_max_results;
  d.combined_query_rate_limit = s.combined_query_rate_limit;
  d.browse_max_results = s.browse_max_results;
  d.remote_browse_max_results = s.remote_browse_max_results;
  d.client_block_rules = s.client_block_rules;
  d.retention_days = s.retention_days;
  d.update_check_enabled = s.update_check_enabled;
  d.update_check_endpoint = s.update_check_endpoint;
  d.chat_timestamp = s.chat_timestamp;
  d.channel_log_enabled = s.channel_log_enabled;
  d.channel_log_retention_days = s.channel_log_retention_days;
  d.private_message_byte_limit = s.private_message_byte_limit;
  d.default_ban_timeout_secs = s.default_ban_timeout_secs;
  d.enable_msgserv = s.enable_msgserv;
  d.password_minimum_length_enabled = s.password_minimum_length_enabled;
  d.password_minimum_length = s.password_minimum_length;
  d.user_id_blacklist_enabled = s.user_id_blacklist_enabled;
  d.filename_blocklist_enabled = s.filename_blocklist_enabled;
  d.extended_report_enabled = s.extended_report_enabled;
  d.extended_report_port = s.extended_report_port;
  d.extended_report_hide_small_or_hub = s.extended_report_hide_small_or_hub;
  d.extended_report_true_stats = s.extended_report_true_stats;
  d.display_name = s.display_name;
  d.startup_browser_enabled = s.startup_browser_enabled;
  d.upnp_enabled = s.upnp_enabled;
  d.protocol_language_name = s.protocol_language_name;
  d.listall_for_users = s.listall_for_users;
  d.transfer_request_limit_enabled = s.transfer_request_limit_enabled;
  d.transfer_request_window_minutes = s.transfer_request_window_minutes;
  d.transfer_request_count = s.transfer_request_count;
  d.transfer_request_block_duration = s.transfer_request_block_duration;
  d.transfer_request_block_unit = s.transfer_request_block_unit;
  d.transfer_request_block_method = s.transfer_request_block_method;
  d.transfer_request_ban_minutes = s.transfer_request_ban_minutes;
  d.share_per_user_cap = s.share_per_user_cap;
  d.share_server_total_cap = s.share_server_total_cap;
  d.share_search_paused = s.share_search_paused;
  d.channel_rtf_enabled = s.channel_rtf_enabled;
  d.prepend_channel_hash = s.prepend_channel_hash;
  d.keyword_file_autojoin_enabled = s.keyword_file_autojoin_enabled;
  d.keyword_file_autojoin_prefix = s.keyword_file_autojoin_prefix;
  d.force_enter = s.force_enter;
  d.consent = consent_document_of(s.consent);
  d.local2global_moderator_only = s.local2global_moderator_only;
  d.local2global_external_address = s.local2global_external_address;
  d.leech_history_persistence = s.leech_history_persistence;
  d.announcement_enabled = s.announcement_enabled;
  d.announcement_interval_days = s.announcement_interval_days;
  d.announcement_max_deliveries = s.announcement_max_deliveries;
  d.announcement_sender = s.announcement_sender;
  d.announcement_body = s.announcement_body;
  d.announcement_revision = s.announcement_revision;
  d.role_display_names = s.role_display_names;
  d.role_reserved_keys = derive_role_reserved_keys(s.role_display_names);
  d.chat_flood_enabled = s.chat_flood_enabled;
  d.chat_flood_window_seconds = s.chat_flood_window_seconds;
  d.chat_flood_same_message_count = s.chat_flood_same_message_count;
  d.chat_flood_total_message_count = s.chat_flood_total_message_count;
  d.chat_flood_mute_minutes = s.chat_flood_mute_minutes;
  d.allow_register = s.allow_register;
  d.prevent_shouting = s.prevent_shouting;
  d.allow_two_byte_username = s.allow_two_byte_username;
  d.remote_admin_ok = s.remote_admin_ok;
  d.remote_admin_password_hash = s.remote_admin_password_hash;
  d.block_transfer_port = s.block_transfer_port;
  d.blocked_transfer_ports = s.blocked_transfer_ports;
  d.enable_trap_port = s.enable_trap_port;
  d.trap_ports = s.trap_ports;
  d.min_share_ban_files = s.min_share_ban_files;
  d.min_share_ban_bytes = s.min_share_ban_bytes;
  d.min_share_leech_files = s.min_share_leech_files;
  d.min_share_leech_bytes = s.min_share_leech_bytes;
  d.min_share_grace_secs = s.min_share_grace_secs;
  d.min_share_ban_combination = s.min_share_ban_combination;
  d.min_share_leech_combination = s.min_share_leech_combination;
  d.allow_share = !s.share_search_paused;
  d.block_allow_share = s.block_allow_share;
  d.block_allow_share_admins = s.block_allow_share_admins;
  d.stats_push_secs = s.stats_push_secs;
  d.tcp_keepalive = s.tcp_keepalive;
  d.client_payload_limits = s.client_payload_limits;
  d.server_liveness_probe.reply_timeout_ms = s.server_liveness_probe_reply_timeout_ms;
  d.ncp_hash_proof = s.ncp_hash_proof;
  d.ncp_compression.min_bytes = s.ncp_compression_min_bytes;
  d.drop_search_results = s.drop_search_results;
  d.drop_search_requests = s.drop_search_requests;
  d.drop_browse_results = s.drop_browse_results;
  d.drop_browse_requests = s.drop_browse_requests;
  return d;
}

std::expected<EncodedSections, OpenNapSettingsError> encode_open_nap_settings_sections(
    const OpenNapSettings& settings) {
  ListenerDocument listeners;
  for (const ListenerEndpoint& endpoint : settings.endpoints) {
    listeners.endpoints.push_back({address_text(endpoint.address), endpoint.port});
  }
  auto listener_text = serialize_listener_document(listeners);
  if (!listener_text) return std::unexpected(invalid_settings());
  auto document = runtime_document_of(settings);
  if (!document) return std::unexpected(std::move(document.error()));
  auto runtime_text = serialize_runtime_document(*document);
  if (!runtime_text) return std::unexpected(invalid_settings());
  return EncodedSections{std::move(*listener_text), std::move(*runtime_text)};
}

}  // namespace korvane::open_nap_settings

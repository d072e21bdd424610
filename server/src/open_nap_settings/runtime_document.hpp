#pragma once
// RuntimeDocument: the stored form of the server settings kept as the JSON text of the
// 'open_nap_runtime' settings section (128 keys in a fixed order, 12 of them older keys that
// are read and never written), its readers and its compact writer. Used by the settings store
// and by the schema steps that rewrite the stored text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "json/ipv4_address.hpp"
#include "json/read_error.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "open_nap_settings/runtime_enumerations.hpp"
#include "open_nap_settings/runtime_sub_records.hpp"

// KORVANE_UPDATE_CHECK_HOST, the host of the maker's update-check service, is a build setting
// (the CMake cache variable of the same name).

namespace korvane::open_nap_settings {

inline constexpr std::string_view kDefaultUpdateCheckEndpoint =
    "https://" KORVANE_UPDATE_CHECK_HOST "/api/v1/check";

// Members in key order; the initializers are what a missing key reads as. The nine keys
// serverFqdn, maxSessions, maxPayload, loginTimeoutMillis, protocolLocale, allowUnregistered,
// commonPassword, unregisteredLevel and announcementEnabled are required.
struct RuntimeDocument {
  std::string server_fqdn;
  std::uint64_t max_sessions = 0;  // "usize" in refusals
  std::uint64_t max_payload = 0;   // "usize" in refusals
  std::uint64_t login_timeout_millis = 0;
  std::uint16_t max_connections_per_ip = 3;
  std::uint16_t max_new_logins_per_minute = 0;
  std::optional<std::uint16_t> max_new_logins_per_second;
  bool reconnect_cooldown_enabled = true;
  std::string console_username = "Admin";
  std::uint8_t console_speed = 0;
  ProtocolLocale protocol_locale = ProtocolLocale::ja_jp;
  bool allow_unregistered = false;
  CommonEntrancePasswordDocument common_password;
  std::optional<std::string> retained_common_password_hash;
  std::int64_t unregistered_level = 0;
  bool login_notice_enabled = false;
  std::string login_message_sender = "LoginIMBot";
  std::string login_notice_body;
  std::string motd;
  std::uint16_t max_ignore_list_entries = 32;
  std::uint16_t max_hotlist_entries = 32;
  bool show_operators = false;
  bool old_op_say = false;
  std::optional<std::string> force_invite_command;
  std::optional<std::vector<std::string>> invite_aliases;  // older key: held, never written
  std::optional<std::string> invite_alias;
  std::uint32_t search_default_results = 10000;
  std::optional<std::uint32_t> search_owner_result_cap = 1000;  // null: no limit
  bool remote_search_enabled = true;
  std::uint32_t remote_search_max_results = 10000;
  std::optional<std::uint32_t> combined_query_rate_limit = 6;  // null: no limit
  std::optional<std::uint32_t> browse_max_results;
  std::optional<std::uint32_t> remote_browse_max_results;
  std::vector<ClientBlockRule> client_block_rules;
  std::uint32_t retention_days = 90;
  bool update_check_enabled = true;
  std::string update_check_endpoint = std::string(kDefaultUpdateCheckEndpoint);
  bool chat_timestamp = true;
  bool channel_log_enabled = true;
  std::uint32_t channel_log_retention_days = 90;
  std::uint16_t private_message_byte_limit = 8192;
  std::uint64_t default_ban_timeout_secs = 2678400;  // 31 days
  bool enable_msgserv = true;
  bool password_minimum_length_enabled = true;
  std::uint8_t password_minimum_length = 5;
  bool user_id_blacklist_enabled = true;
  bool filename_blocklist_enabled = true;
  bool extended_report_enabled = false;
  std::uint16_t extended_report_port = 1228;
  bool extended_report_hide_small_or_hub = true;
  bool extended_report_true_stats = false;
  std::string display_name;  // also read as "extendedReportAlias"
  bool startup_browser_enabled = false;
  bool upnp_enabled = false;
  std::string protocol_language_name;
  bool listall_for_users = false;
  bool transfer_request_limit_enabled = false;
  std::uint32_t transfer_request_window_minutes = 3;
  std::uint32_t transfer_request_count = 60;
  std::uint32_t transfer_request_block_duration = 1;
  TransferRequestBlockUnit transfer_request_block_unit = TransferRequestBlockUnit::hours;
  TransferRequestBlockMethod transfer_request_block_method = TransferRequestBlockMethod::block;
  std::uint32_t transfer_request_ban_minutes = 60;
  std::optional<std::uint64_t> share_per_user_cap;
  std::optional<std::uint64_t> share_server_total_cap;
  bool share_search_paused = false;
  bool channel_rtf_enabled = false;
  bool prepend_channel_hash = true;
  bool keyword_file_autojoin_enabled = true;
  std::string keyword_file_autojoin_prefix;
  ForceEnterSettings force_enter;
  ConsentDocument consent;
  bool local2global_moderator_only = false;
  std::optional<json::Ipv4Address> local2global_external_address;
  bool leech_history_persistence = false;
  bool announcement_enabled = false;
  std::uint16_t announcement_interval_days = 6;
  std::uint32_t announcement_max_deliveries = 1;
  std::string announcement_sender = "Announcement";
  std::string announcement_body;
  std::uint64_t announcement_revision = 1;
  RoleDisplayNames role_display_names = kBuiltInLevelNames;
  std::vector<std::string> role_reserved_keys;
  bool chat_flood_enabled = true;
  std::uint32_t chat_flood_window_seconds = 60;
  std::uint32_t chat_flood_same_message_count = 10;
  std::uint32_t chat_flood_total_message_count = 60;
  std::uint32_t chat_flood_mute_minutes = 10;
  bool allow_register = false;
  bool prevent_shouting = true;
  bool allow_two_byte_username = false;
  bool remote_admin_ok = false;
  std::optional<std::string> remote_admin_password_hash;
  bool block_transfer_port = false;
  std::vector<std::uint16_t> blocked_transfer_ports = {6699, 7743};
  bool enable_trap_port = false;
  std::vector<std::uint16_t> trap_ports = {8888, 8875, 7743};
  std::optional<std::uint64_t> min_share_ban_files;
  std::optional<std::uint64_t> min_share_ban_bytes;
  std::optional<std::uint64_t> min_share_leech_files;
  std::optional<std::uint64_t> min_share_leech_bytes;
  std::uint64_t min_share_grace_secs = 180;
  MinShareCombination min_share_ban_combination = MinShareCombination::either;
  MinShareCombination min_share_leech_combination = MinShareCombination::either;
  bool allow_share = true;
  bool block_allow_share = false;
  bool block_allow_share_admins = false;
  std::uint64_t stats_push_secs = 60;
  TcpKeepaliveSettings tcp_keepalive;
  ClientPayloadLimitSettings client_payload_limits;
  ServerLivenessProbeSettings server_liveness_probe;
  NcpHashProofSettings ncp_hash_proof;
  NcpCompressionSettings ncp_compression;
  bool drop_search_results = true;
  bool drop_search_requests = true;
  bool drop_browse_results = true;
  bool drop_browse_requests = true;

  friend bool operator==(const RuntimeDocument&, const RuntimeDocument&) = default;
};
const json::RecordSpec& record_spec(const RuntimeDocument*);

// The whole text: one object (keys in any order) or an array of the 128 values in key order;
// only whitespace around it. Refusals carry the reader's message and position.
[[nodiscard]] std::expected<RuntimeDocument, json::ReadError> parse_runtime_document(
    std::string_view text);
// The same rules over an in-memory value (no position in refusals).
[[nodiscard]] std::expected<RuntimeDocument, json::ReadError> runtime_document_from_value(
    const boost::json::value& value);

// Compact JSON in key order: the older keys and the alias never, `maxNewLoginsPerSecond`,
// `forceInviteCommand` and `inviteAlias` only when present, the five tuning records only when
// they differ from their defaults, every other absent value as null.
[[nodiscard]] std::expected<std::string, json::WriteError> serialize_runtime_document(
    const RuntimeDocument& document);

}  // namespace korvane::open_nap_settings

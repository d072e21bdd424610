#pragma once
// OpenNapSettings: the one record of every server setting (identity, client listeners and the
// runtime settings that login, sessions, search, channels, transfers and the optional services
// read), with its loaded form, its error and the user levels. A record is a plain value: it is
// built by new_open_nap_settings, loaded, cloned, changed through the validated setters of
// validated_setters.hpp (the fields that have rules are changed only there) and saved. Any
// settings code may use it; the running service never sees a record, only what a save applies.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/ipv4_address.hpp"
#include "open_nap_settings/runtime_document.hpp"
#include "open_nap_settings/runtime_enumerations.hpp"
#include "open_nap_settings/runtime_sub_records.hpp"
#include "persistence/ban_target_address.hpp"
#include "persistence/store_error.hpp"

namespace korvane::open_nap_settings {

// User levels 0 to 5; their built-in names are kBuiltInLevelNames ("Leech" ... "Console").
enum class UserLevel : std::uint8_t { leech, user, moderator, admin, elite, console };

// One client listener endpoint: an IPv4 or IPv6 address and a TCP port.
struct ListenerEndpoint {
  persistence::IpAddress address;
  std::uint16_t port = 0;
  friend bool operator==(const ListenerEndpoint&, const ListenerEndpoint&) = default;
};

// The login timeout as whole seconds and nanoseconds; stored in milliseconds.
struct LoginTimeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool is_zero() const { return seconds == 0 && nanoseconds == 0; }
  friend bool operator==(const LoginTimeout&, const LoginTimeout&) = default;
};

// The login consent values as the record holds them (the stored form is ConsentDocument).
struct ConsentSettings {
  bool enabled = false;
  std::string body;
  std::string accept_phrase;
  bool chat_block = true;
  bool transfer_block = false;
  bool mistype_ban_enabled = true;
  std::uint16_t mistype_ban_attempts = 9;
  std::uint16_t mistype_ban_hours = 24;
  std::uint16_t retention_days = 7;
  friend bool operator==(const ConsentSettings&, const ConsentSettings&) = default;
};

inline constexpr std::string_view kDefaultAdminLabel = "Admin";
inline constexpr std::string_view kDefaultLoginImSender = "LoginIMBot";
inline constexpr std::string_view kDefaultAnnouncementSender = "Announcement";

// Member initializers are the constant defaults; the fields marked "argument" are set by
// new_open_nap_settings, and so are the defaults that depend on the locale.
struct OpenNapSettings {
  // Identity and listeners.
  std::string server_fqdn;                            // argument
  std::vector<ListenerEndpoint> endpoints;            // argument
  std::vector<ListenerEndpoint> secondary_endpoints;  // argument; never stored
  std::uint64_t max_sessions = 0;                     // argument, 1 to 65535
  std::uint64_t max_payload = 0;                      // argument, 1 to 65535 bytes
  LoginTimeout login_timeout;                         // argument, not zero

  // Login, admission and accounts.
  std::uint16_t max_connections_per_ip = 3;
  std::uint16_t max_new_logins_per_minute = 0;
  bool reconnect_cooldown_enabled = true;
  bool allow_unregistered = false;                            // argument
  std::uint64_t unregistered_level = 0;                       // argument: 0 Leech or 1 User
  std::optional<std::string> common_password;                 // argument: a PHC hash
  std::optional<std::string> retained_common_password_hash;  // argument: as common_password
  bool password_minimum_length_enabled = true;
  std::uint8_t password_minimum_length = 5;
  bool allow_register = false;
  bool allow_two_byte_username = false;
  bool user_id_blacklist_enabled = true;
  bool remote_admin_ok = false;
  std::optional<std::string> remote_admin_password_hash;
  bool login_notice_enabled = false;
  std::string login_message_sender = std::string(kDefaultLoginImSender);
  std::string login_notice_body;
  ConsentSettings consent;  // the locale's default consent

  // Console user, protocol and chat behaviour.
  std::string console_username = std::string(kDefaultAdminLabel);
  std::uint8_t console_speed = 0;
  ProtocolLocale protocol_locale = ProtocolLocale::ja_jp;  // argument
  std::string protocol_language_name;
  std::string display_name;
  std::string motd;
  bool show_operators = false;
  bool old_op_say = false;
  bool prevent_shouting = true;
  std::uint16_t max_ignore_list_entries = 32;
  std::uint16_t max_hotlist_entries = 32;
  std::uint16_t private_message_byte_limit = 8192;
  bool enable_msgserv = true;
  std::string invite_alias;  // the first word of the locale's INVITE_ALIAS text
  std::vector<ClientBlockRule> client_block_rules;
  RoleDisplayNames role_display_names = kBuiltInLevelNames;

  // Search, browse and shares.
  std::uint32_t search_default_results = 10000;
  std::optional<std::uint32_t> search_owner_result_cap = 1000;
  bool remote_search_enabled = true;
  std::uint32_t remote_search_max_results = 10000;
  std::optional<std::uint32_t> combined_query_rate_limit = 6;
  std::optional<std::uint32_t> browse_max_results;
  std::optional<std::uint32_t> remote_browse_max_results;
  bool listall_for_users = false;
  bool drop_search_results = true;
  bool drop_search_requests = true;
  bool drop_browse_results = true;
  bool drop_browse_requests = true;
  std::optional<std::uint64_t> share_per_user_cap;
  std::optional<std::uint64_t> share_server_total_cap;
  bool share_search_paused = false;
  std::optional<std::uint64_t> min_share_ban_files;
  std::optional<std::uint64_t> min_share_ban_bytes;
  std::optional<std::uint64_t> min_share_leech_files;
  std::optional<std::uint64_t> min_share_leech_bytes;
  std::uint64_t min_share_grace_secs = 180;
  MinShareCombination min_share_ban_combination = MinShareCombination::either;
  MinShareCombination min_share_leech_combination = MinShareCombination::either;
  bool block_allow_share = false;
  bool block_allow_share_admins = false;
  bool filename_blocklist_enabled = true;
  bool leech_history_persistence = false;

  // Transfers.
  bool transfer_request_limit_enabled = false;
  std::uint32_t transfer_request_window_minutes = 3;
  std::uint32_t transfer_request_count = 60;
  std::uint32_t transfer_request_block_duration = 1;
  TransferRequestBlockUnit transfer_request_block_unit = TransferRequestBlockUnit::hours;
  TransferRequestBlockMethod transfer_request_block_method = TransferRequestBlockMethod::block;
  std::uint32_t transfer_request_ban_minutes = 60;
  bool block_transfer_port = false;
  std::vector<std::uint16_t> blocked_transfer_ports;
  bool enable_trap_port = false;
  std::vector<std::uint16_t> trap_ports;

  // Channels, chat and announcements.
  bool channel_rtf_enabled = false;
  bool prepend_channel_hash = true;
  bool keyword_file_autojoin_enabled = true;
  std::string keyword_file_autojoin_prefix;
  ForceEnterSettings force_enter;
  bool chat_flood_enabled = true;
  std::uint32_t chat_flood_window_seconds = 60;
  std::uint32_t chat_flood_same_message_count = 10;
  std::uint32_t chat_flood_total_message_count = 60;
  std::uint32_t chat_flood_mute_minutes = 10;
  bool chat_timestamp = true;
  bool channel_log_enabled = true;
  std::uint32_t channel_log_retention_days = 90;
  std::uint32_t retention_days = 90;
  bool local2global_moderator_only = false;
  std::optional<json::Ipv4Address> local2global_external_address;
  bool announcement_enabled = false;
  std::uint16_t announcement_interval_days = 6;
  std::uint32_t announcement_max_deliveries = 1;
  std::string announcement_sender = std::string(kDefaultAnnouncementSender);
  std::string announcement_body;
  std::uint64_t announcement_revision = 1;
  std::uint64_t default_ban_timeout_secs = 2678400;  // 31 days

  // Reports, services and wire timing.
  bool extended_report_enabled = false;
  std::uint16_t extended_report_port = 1228;
  bool extended_report_hide_small_or_hub = true;
  bool extended_report_true_stats = false;
  bool update_check_enabled = true;
  std::string update_check_endpoint = std::string(kDefaultUpdateCheckEndpoint);
  bool startup_browser_enabled = false;
  bool upnp_enabled = false;
  std::uint64_t stats_push_secs = 60;
  TcpKeepaliveSettings tcp_keepalive;
  std::uint64_t server_liveness_probe_reply_timeout_ms = 5000;
  NcpHashProofSettings ncp_hash_proof;
  std::uint32_t ncp_compression_min_bytes = 512;
  ClientPayloadLimitSettings client_payload_limits;

  // Feature toggles kept in sections of their own.
  bool listen_ipv6 = true;
  bool multi_login_enabled = false;
  bool open_nap_tls_enabled = true;

  friend bool operator==(const OpenNapSettings&, const OpenNapSettings&) = default;
};

// The server's identifier (a UUID, never nil), from the section 'server_identity'.
using ServerId = std::array<std::uint8_t, 16>;

// What every load and save returns: the record, the revision shared by the listener and
// runtime sections (at least 1), and the server id.
struct LoadedOpenNapSettings {
  OpenNapSettings settings;
  std::int64_t revision = 1;
  ServerId server_id{};
};

enum class OpenNapSettingsErrorKind : std::uint8_t {
  Persistence,
  InvalidSettings,
  InvalidStoredSettings,
  SettingsNotInitialized,
  RevisionConflict,
  RevisionOverflow,
  InvalidUpdater,
};

// The error of every settings operation; Persistence carries the database error.
class OpenNapSettingsError {
 public:
  explicit OpenNapSettingsError(OpenNapSettingsErrorKind kind) : kind_(kind) {}
  static OpenNapSettingsError persistence(persistence::StoreError error);

  OpenNapSettingsErrorKind kind() const { return kind_; }
  const persistence::StoreError* database_error() const {
    return database_ ? &*database_ : nullptr;
  }
  // "persistent storage failed", "invalid OpenNap settings", ...
  std::string_view message() const;

  friend bool operator==(const OpenNapSettingsError&, const OpenNapSettingsError&) = default;

 private:
  OpenNapSettingsErrorKind kind_;
  std::optional<persistence::StoreError> database_;
};

inline OpenNapSettingsError invalid_settings() {
  return OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidSettings);
}

// A deep copy: nothing is shared with the source.
OpenNapSettings clone_open_nap_settings(const OpenNapSettings& settings);

// The consent values with the locale's built-in body and accept phrase (trimmed): disabled,
// chat blocked, transfers not blocked, mistype ban after 9 attempts for 24 hours, 7 days kept.
ConsentSettings default_consent_for_locale(ProtocolLocale locale);
// The same with the Japanese texts.
ConsentSettings default_consent_settings();

// The forced-entry membership gate for a user of `level` who is in `channels`: passes from
// Moderator up or while the gate is off; otherwise, without the exclusion, when the user is in
// any channel; with it, never for no channels, always when there are no rules, else when one of
// the channels is no rule's channel (names compared byte for byte).
bool force_enter_membership_gate_passes(const ForceEnterSettings& force_enter, std::uint8_t level,
                                        std::span<const std::string> channels);

}  // namespace korvane::open_nap_settings

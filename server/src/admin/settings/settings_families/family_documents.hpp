#pragma once
// The request documents of the settings families built here and the words they share. Each
// refuses unknown keys; a key is required unless its member says otherwise; the array form
// follows the key order. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "settings/documents/runtime_enumerations.hpp"
#include "settings/documents/runtime_sub_records.hpp"

namespace korvane::admin_settings_families {

// The word of a declared enum value, as the record readers take it.
template <json::DeclaredEnum E>
std::string_view variant_word(E value) {
  return variant_names(value)[static_cast<std::size_t>(value)];
}

// The level an unregistered login receives: "user" is level 1, "leech" level 0.
enum class UnregisteredLevel : std::uint8_t { User, Leech };
std::span<const std::string_view> variant_names(UnregisteredLevel);
std::string_view unregistered_level_word(std::uint64_t level);

struct LoginSettingsDocument {
  bool allow_unregistered = false;
  bool allow_two_byte_username = false;
  bool multi_login_enabled = false;
  UnregisteredLevel unregistered_level = UnregisteredLevel::User;
  bool common_password_enabled = false;
  std::string common_password;  // empty keeps the retained password
};
const json::RecordSpec& record_spec(const LoginSettingsDocument*);

struct BanSettingsDocument {
  std::uint64_t default_ban_timeout_secs = 0;
};
const json::RecordSpec& record_spec(const BanSettingsDocument*);

// Every key required: six numbers and five switches.
struct SearchSettingsDocument {
  std::uint32_t search_default_results = 0;
  bool search_per_owner_result_cap_enabled = false;
  std::uint32_t search_per_owner_result_cap = 0;
  bool remote_search_enabled = false;
  std::uint32_t remote_search_max_results = 0;
  bool combined_query_rate_limit_enabled = false;
  std::uint32_t combined_query_rate_limit = 0;
  bool browse_max_results_enabled = false;
  std::uint32_t browse_max_results = 0;
  bool remote_browse_max_results_enabled = false;
  std::uint32_t remote_browse_max_results = 0;
};
const json::RecordSpec& record_spec(const SearchSettingsDocument*);

// The caps absent or null mean no cap; the pause defaults to off.
struct ShareLimitSettingsDocument {
  std::optional<std::uint64_t> per_user_cap;
  std::optional<std::uint64_t> server_total_cap;
  bool share_search_paused = false;
};
const json::RecordSpec& record_spec(const ShareLimitSettingsDocument*);

// The thresholds absent or null are not applied; the grace and both combinations required.
struct MinimumShareSettingsDocument {
  std::optional<std::uint64_t> ban_min_files;
  std::optional<std::uint64_t> ban_min_bytes;
  std::optional<std::uint64_t> leech_min_files;
  std::optional<std::uint64_t> leech_min_bytes;
  std::uint64_t grace_secs = 0;
  open_nap_settings::MinShareCombination ban_combination = open_nap_settings::MinShareCombination::either;
  open_nap_settings::MinShareCombination leech_combination = open_nap_settings::MinShareCombination::either;
};
const json::RecordSpec& record_spec(const MinimumShareSettingsDocument*);

struct PrivateMessageSettingsDocument {
  std::uint16_t byte_limit = 0;
};
const json::RecordSpec& record_spec(const PrivateMessageSettingsDocument*);

struct MsgServSettingsDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const MsgServSettingsDocument*);

// The whole list, every key of every rule required.
struct ClientBlocklistSettingsDocument {
  std::vector<open_nap_settings::ClientBlockRule> rules;
};
const json::RecordSpec& record_spec(const ClientBlocklistSettingsDocument*);

// One client listening endpoint: any address text (the route parses it) and a port.
struct ListenerEndpointDocument {
  std::string address;
  std::uint16_t port = 0;
};
const json::RecordSpec& record_spec(const ListenerEndpointDocument*);

// The listener family; `listen_ipv6` absent or null keeps the current switch and may be left off
// the end of the array form.
struct ListenerSettingsDocument {
  std::vector<ListenerEndpointDocument> endpoints;
  std::uint64_t max_sessions = 0;  // usize
  std::uint64_t login_timeout_seconds = 0;
  std::uint16_t max_connections_per_ip = 0;
  std::uint16_t max_new_logins_per_minute = 0;
  bool reconnect_cooldown_enabled = false;
  std::optional<bool> listen_ipv6;
};
const json::RecordSpec& record_spec(const ListenerSettingsDocument*);

// The logging family; `wallop_server_bans` absent or null keeps the running switch and may be left
// off the end of the array form.
struct LoggingSettingsDocument {
  std::uint32_t retention_days = 0;
  std::optional<bool> wallop_server_bans;
};
const json::RecordSpec& record_spec(const LoggingSettingsDocument*);

struct UserIdBlacklistDocument {
  bool enabled = false;
  std::vector<std::string> fragments;
};
const json::RecordSpec& record_spec(const UserIdBlacklistDocument*);

struct PasswordRulesSettingsDocument {
  bool minimum_length_enabled = false;
  std::uint8_t minimum_length = 0;
  std::vector<std::string> denied_passwords;
};
const json::RecordSpec& record_spec(const PasswordRulesSettingsDocument*);

// The transfer-request limit; `method` and `ban_minutes` default (and may be left off the end of
// the array form), null never selects the default.
struct TransferRequestSettingsDocument {
  bool enabled = false;
  std::uint32_t window_minutes = 0;
  std::uint32_t request_count = 0;
  std::uint32_t block_duration = 0;
  open_nap_settings::TransferRequestBlockUnit block_unit = open_nap_settings::TransferRequestBlockUnit::minutes;
  open_nap_settings::TransferRequestBlockMethod method = open_nap_settings::TransferRequestBlockMethod::block;
  std::uint32_t ban_minutes = 60;
};
const json::RecordSpec& record_spec(const TransferRequestSettingsDocument*);

// The filename block list family: the whole rule list and the switch, both required.
struct FilenameBlocklistSettingsDocument {
  std::vector<std::string> rules;
  bool enabled = false;
};
const json::RecordSpec& record_spec(const FilenameBlocklistSettingsDocument*);

// The channel family: the record's channel keys and the channel runtime policy with the policy
// revision it was read at. Twelve keys default (and those after `chatFloodMuteMinutes` may be
// left off the end of the array form); the rest are required.
struct ChannelSettingsDocument {
  bool show_operators = false;
  std::string invite_alias;
  std::uint64_t policy_revision = 0;
  std::uint8_t user_channel_membership_cap = 0;
  std::uint16_t server_channel_count_cap = 0;
  std::uint16_t channel_message_byte_limit = 0;
  bool channel_creation_enabled = false;
  bool anonymous_leech_identity = true;
  std::uint16_t anonymous_user_cap = 1000;
  bool channel_rtf_enabled = false;
  bool prepend_channel_hash = true;
  bool listall_for_users = false;
  bool keyword_file_autojoin_enabled = false;
  std::string keyword_file_autojoin_prefix;
  bool force_enter_enabled = false;
  bool force_enter_confinement_enabled = true;
  bool force_enter_membership_gate_enabled = false;
  bool force_enter_exclude_from_membership_gate = false;
  std::vector<open_nap_settings::ForceEnterRule> force_enter_rules;
  bool chat_flood_enabled = false;
  std::uint32_t chat_flood_window_seconds = 0;
  std::uint32_t chat_flood_same_message_count = 0;
  std::uint32_t chat_flood_total_message_count = 0;
  std::uint32_t chat_flood_mute_minutes = 0;
  bool chat_timestamp = true;
  bool channel_log_enabled = true;
  std::uint32_t channel_log_retention_days = 90;
};
const json::RecordSpec& record_spec(const ChannelSettingsDocument*);

}  // namespace korvane::admin_settings_families

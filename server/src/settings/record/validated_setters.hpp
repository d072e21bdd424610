#pragma once
// The validated setters: the one place where the rules of a settings value live. Each takes
// the record by value with the new values and returns it changed, or InvalidSettings (the
// record passed in is then dropped; the caller still holds what it cloned from). No setter
// logs, reads storage or touches a field outside its own. The settings decoder, the admin
// settings API, the FaceNap import and the console bridge call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/record/open_nap_settings.hpp"
#include "secret.hpp"

namespace korvane::open_nap_settings {

using SettingsResult = std::expected<OpenNapSettings, OpenNapSettingsError>;

// The built-in command words an invite alias may not fold to (50 words).
extern const std::array<std::string_view, 50> kReservedCommandWords;

// Max sessions 1 to 65535 and a login timeout that is not zero; the endpoints are not checked.
// Stores both endpoint lists, max sessions and the timeout (never max_payload).
[[nodiscard]] SettingsResult with_listener_endpoints(OpenNapSettings settings,
                                                     std::vector<ListenerEndpoint> endpoints,
                                                     std::vector<ListenerEndpoint> secondary_endpoints,
                                                     std::uint64_t max_sessions,
                                                     LoginTimeout login_timeout);

// The trimmed text must pass the display-label rules at the record's max_payload.
[[nodiscard]] SettingsResult with_server_name(OpenNapSettings settings, std::string_view name);

// The user-name rules in the mode of the record's allow_two_byte_username.
[[nodiscard]] SettingsResult with_console_username(OpenNapSettings settings, std::string_view name);

// Unregistered level 0 or 1. A new non-empty password is checked and hashed (Argon2id: costly,
// call it on the blocking pool) and becomes the retained hash; without one the hash in force,
// if any, is retained. Enabling needs a retained hash and puts it in force; disabling clears
// the hash in force and keeps the retained one for a later enable.
[[nodiscard]] SettingsResult with_login_policy(OpenNapSettings settings, bool allow_unregistered,
                                               std::uint64_t unregistered_level,
                                               bool common_password_enabled,
                                               const std::optional<protocol::SecretBytes>& new_password);

// The sender must pass the user-name rules; the body is not checked.
[[nodiscard]] SettingsResult with_login_notice_settings(OpenNapSettings settings, bool enabled,
                                                        std::string_view sender,
                                                        std::string_view body);

// Interval and maximum deliveries not 0, then the sender passes the user-name rules.
[[nodiscard]] SettingsResult with_announcement_settings(OpenNapSettings settings, bool enabled,
                                                        std::uint16_t interval_days,
                                                        std::uint32_t max_deliveries,
                                                        std::string_view sender,
                                                        std::string_view body);

// Stored as it is; lines, variables and comments are the renderer's.
[[nodiscard]] SettingsResult with_motd(OpenNapSettings settings, std::string_view motd);

// Trimmed; empty is stored without a check. Otherwise blanks become underscores and the result
// must pass the display-label rules and hold at most 253 characters.
[[nodiscard]] SettingsResult with_display_name(OpenNapSettings settings, std::string_view name);

// Trimmed; empty is stored without a check. Otherwise at most 32 characters, no white space,
// not beginning with ">" or "~", and a lower-case form that is no built-in command word.
[[nodiscard]] SettingsResult with_invite_alias(OpenNapSettings settings, std::string_view alias);

// The endpoint trimmed, empty meaning the built-in one; it must begin with "https://".
[[nodiscard]] SettingsResult with_update_check_settings(OpenNapSettings settings, bool enabled,
                                                        std::string_view endpoint);

// The accept phrase trimmed, at most 64 characters and without control characters; when
// enabled, phrase and trimmed body not empty; a mistype ban needs attempts and hours; retention
// days not 0 in any case.
[[nodiscard]] SettingsResult with_consent_settings(OpenNapSettings settings, ConsentSettings consent);

// Every rule has a channel name and at least one level, no level twice; no channel in two rules.
[[nodiscard]] SettingsResult with_force_enter_settings(OpenNapSettings settings,
                                                       ForceEnterSettings force_enter);

// Every rule's pattern is non-empty.
[[nodiscard]] SettingsResult with_client_block_rules(OpenNapSettings settings,
                                                     std::vector<ClientBlockRule> rules);

// Six names, each non-empty without control characters, pairwise different under the name-key
// fold; stored unchanged.
[[nodiscard]] SettingsResult with_level_names(OpenNapSettings settings, RoleDisplayNames names);

// The search and browse limits, each optional one switched off when absent.
struct SearchLimits {
  std::uint32_t default_results = 0;
  std::optional<std::uint32_t> owner_result_cap;
  bool remote_search_enabled = false;
  std::uint32_t remote_search_max_results = 0;
  std::optional<std::uint32_t> combined_query_rate_limit;
  std::optional<std::uint32_t> browse_max_results;
  std::optional<std::uint32_t> remote_browse_max_results;
};

// The highest combined query rate per minute a limit may be set to.
inline constexpr std::uint32_t kMaxCombinedQueryRate = 20;

// The default and remote result counts and every switched-on cap not 0, a switched-on query
// rate from 1 to kMaxCombinedQueryRate; all stored together.
[[nodiscard]] SettingsResult with_search_limits(OpenNapSettings settings, const SearchLimits& limits);

// A switched-on share cap must not be 0; stored with the paused switch.
[[nodiscard]] SettingsResult with_share_limits(OpenNapSettings settings, std::optional<std::uint64_t> per_user_cap,
                                               std::optional<std::uint64_t> server_total_cap, bool search_paused);

// The five chat-flood values; the window, both counts and the mute minutes must be at least 1,
// also while flood blocking is off.
[[nodiscard]] SettingsResult with_chat_flood_settings(OpenNapSettings settings, bool enabled,
                                                      std::uint32_t window_seconds,
                                                      std::uint32_t same_message_count,
                                                      std::uint32_t total_message_count,
                                                      std::uint32_t mute_minutes);

// The extended report service; a switched-off service still needs a port it could listen on.
[[nodiscard]] SettingsResult with_extended_report(OpenNapSettings settings, bool enabled, bool hide_small_or_hub,
                                                  bool true_stats, std::uint16_t port);

// Never refused: the trimmed name when it is 1 to 64 ASCII letters, digits, "-" and "_",
// otherwise the empty name.
OpenNapSettings set_protocol_language_name(OpenNapSettings settings, std::string_view name);

// Never refused: both stored as given.
OpenNapSettings set_keyword_file_autojoin(OpenNapSettings settings, bool enabled,
                                          std::string_view prefix);

// A deep copy of the six names.
RoleDisplayNames clone_level_names(const RoleDisplayNames& names);

}  // namespace korvane::open_nap_settings

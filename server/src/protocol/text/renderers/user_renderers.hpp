#pragma once
// Renderers of texts about users and their sessions: login refusals, lookups, whois pieces,
// private-message replies, command errors and usage statistics. Pure; the session, command
// execution and user services call them. Optional byte results are encoded for the recipient
// (UTF-8 session or strict CP932) and are none when that is impossible.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// --- Texts ---

// "Active", or "Remote" for a user on a linked server; when cloaked, a space and WHOIS_STATE.
std::string render_whois_state_text(ProtocolLocale locale, bool remote, bool cloaked);

// CR LF and a size line in megabytes grouped by ",": style 0 " Size      : ", style 1
// "共有サイズ" and two TABs and ": ", any other style the WHOIS_SHARED_SIZE text (when
// localized) or "Shared Size" in the same layout.
std::string render_whois_shared_size_line(ProtocolLocale locale, std::uint8_t style, bool localized,
                                          std::uint64_t size_megabytes);

// The count, eight spaces, a TAB, a space and the software name.
std::string render_software_stats_row_text(std::uint64_t user_count,
                                           std::string_view software_name);

// --- Client-encoded bytes ---

std::optional<std::string> render_trap_port_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_invalid_software_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_invalid_login_password_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_too_many_same_ip_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_reconnect_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_new_login_rate_limit_text(ProtocolLocale locale, bool utf8,
                                                            std::uint64_t local_users);
std::optional<std::string> render_no_such_user_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_offline2_text(ProtocolLocale locale, bool utf8,
                                                std::string_view target);
std::optional<std::string> render_offline_server_text(ProtocolLocale locale, bool utf8,
                                                      std::string_view target);
// PRIVATE_MESSAGE_OFFLINE_PREFIX, the user name, PRIVATE_MESSAGE_OFFLINE_SUFFIX.
std::optional<std::string> render_private_message_offline_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view username);
std::optional<std::string> render_items_listed_text(ProtocolLocale locale, bool utf8,
                                                    std::uint64_t total);
std::optional<std::string> render_invalid_command_text(ProtocolLocale locale, bool utf8,
                                                       std::string_view verb);
std::optional<std::string> render_wrong_number_of_arguments_text(ProtocolLocale locale, bool utf8);

// Which family an unknown command word came from.
enum class UnknownCommandKind : std::uint8_t { Chat = 0, Admin = 1, Server = 2 };
// UNKNOWN_COMMAND_PREFIX, the word, and the suffix of its family: the word stands in quotes.
std::optional<std::string> render_unknown_command_text(ProtocolLocale locale, bool utf8,
                                                       std::string_view word,
                                                       UnknownCommandKind kind);
std::optional<std::string> render_usage_stats_query_text(ProtocolLocale locale, bool utf8,
                                                         std::string_view statistics);
std::optional<std::string> render_msgserv_password_changed_text(ProtocolLocale locale, bool utf8);

// --- Wire-encoded bytes ---

std::optional<std::string> render_already_logged_in_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_permission_denied_body_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_login_access_denied_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_duplicate_login_attempt_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view client_info,
                                                               std::string_view source_ip);
std::optional<std::string> render_duplicate_username_rejection_text(ProtocolLocale locale,
                                                                    bool utf8);
std::optional<std::string> render_unusable_username_login_rejection_text(ProtocolLocale locale,
                                                                         bool utf8,
                                                                         std::string_view username);
std::optional<std::string> render_browse_failed_text(ProtocolLocale locale, bool utf8);
// QUEUE_LEECH: a Leech's queue request refused, naming the Leech level's display name.
std::optional<std::string> render_role_name_text(ProtocolLocale locale, bool utf8,
                                                 std::string_view role_display_name);
// WHOIS_OFFLINE: a registered user who is not online.
std::optional<std::string> render_fixed_text_189(ProtocolLocale locale, bool utf8);
// WHOIS_UNKNOWN: a name that is no known user.
std::optional<std::string> render_username_text(ProtocolLocale locale, bool utf8, std::string_view username);
// WHOIS_REQUEST_NOTICE to the user whose whois was asked; the requester name is quoted as a
// link argument.
std::optional<std::string> render_requester_text(ProtocolLocale locale, bool utf8, std::string_view requester,
                                                 std::string_view requester_ip, std::string_view requester_level);

// --- Line sets ---

// SOFTWARE_STATS_TITLE and SOFTWARE_STATS_FORMAT, client-encoded; none unless both encode.
std::optional<std::pair<std::string, std::string>> render_software_stats_heading_lines(
    ProtocolLocale locale, bool utf8);

}  // namespace korvane::protocol_text

#pragma once
// Renderers of server-link texts: link and delink notices, pings and pongs, the linked-server
// list and the server password reset reply. Pure; command handlers and link-event handling
// call them. Optional byte results are encoded for the recipient (UTF-8 session or strict
// CP932) and are none when that is impossible.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"
#include "secret.hpp"

namespace korvane::protocol_text {

// --- Texts (the caller encodes them) ---

std::string render_server_killed_text(ProtocolLocale locale, std::string_view actor,
                                      std::string_view hostname);
std::string render_server_removed_text(ProtocolLocale locale, std::string_view actor,
                                       std::string_view hostname);
std::string render_server_link_requested_text(ProtocolLocale locale, std::string_view actor,
                                              std::string_view hostname);
std::string render_server_delink_requested_text(ProtocolLocale locale, std::string_view hostname,
                                                std::string_view actor);
std::string render_ping_all_pong_wallop_text(ProtocolLocale locale, std::string_view hostname,
                                             std::uint32_t elapsed_ms);

// --- Client-encoded bytes ---

std::optional<std::string> render_server_kick_text(ProtocolLocale locale, bool utf8,
                                                   std::string_view server_alias);
std::optional<std::string> render_server_level_set_text(ProtocolLocale locale, bool utf8,
                                                        std::string_view server_name,
                                                        std::string_view level_name,
                                                        std::uint8_t level);
std::optional<std::string> render_ping_no_link_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_server_not_found_text(ProtocolLocale locale, bool utf8);
// Strict slot substitution: none when the current text breaks the slot rules.
std::optional<std::string> render_server_ping_sent_text(ProtocolLocale locale, bool utf8,
                                                        std::string_view name);
std::optional<std::string> render_server_ping_failed_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_server_ping_syntax_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_no_linked_servers_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_total_linked_servers_text(ProtocolLocale locale, bool utf8,
                                                            std::uint64_t total);
std::optional<std::string> render_linked_servers_heading_text(ProtocolLocale locale, bool utf8,
                                                              std::string_view server);
std::optional<std::string> render_server_cannot_kill_text(ProtocolLocale locale, bool utf8,
                                                          std::string_view hostname);
std::optional<std::string> render_server_cannot_delink_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view hostname);
std::optional<std::string> render_server_cannot_remove_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view hostname);
std::optional<std::string> render_server_already_linked_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view hostname);
std::optional<std::string> render_server_control_unavailable_text(ProtocolLocale locale, bool utf8);

enum class ServerCommandSyntax : std::uint8_t { Connect = 0, Remove = 1, Disconnect = 2 };
std::optional<std::string> render_server_command_syntax_text(ProtocolLocale locale, bool utf8,
                                                             ServerCommandSyntax command);

// The server name; " (->" parent ")" with a parent; a TAB and three spaces; with an id,
// the LINKED_SERVER_ID_LABEL text, the id and ", "; then LINKED_SERVER_USERS_LABEL,
// users "/" maximum.
std::optional<std::string> render_linked_server_row_text(ProtocolLocale locale, bool utf8,
                                                         std::string_view server_name,
                                                         std::optional<std::string_view> parent,
                                                         std::optional<std::uint64_t> id,
                                                         std::uint64_t users,
                                                         std::uint64_t max_users);

// Fixed English lines outside the catalog: prefix " Server Pong from " name ": " ms " Ms."
// (milliseconds grouped by three), and the same from "Server Pong from ".
std::optional<std::string> render_server_pong_wallop_text(bool utf8, std::string_view prefix,
                                                          std::string_view server_name,
                                                          std::uint64_t milliseconds);
std::optional<std::string> render_server_pong_text(bool utf8, std::string_view server_name,
                                                   std::uint64_t milliseconds);

// --- Wire-encoded bytes ---

// The encoded prefix, the new password bytes as given (already in wire form) and the encoded
// suffix. The reply carries the password, so it stays a secret: send it to the operator who
// asked only, never log it or send it as a wallop.
std::optional<protocol::SecretBytes> render_server_passwords_reset_text(
    ProtocolLocale locale, bool utf8, const protocol::SecretBytes& password);

}  // namespace korvane::protocol_text

#pragma once
// Renderers of moderation texts: bans, kills, nukes, muzzles, levels, cloaks, registrations,
// user-setting changes and server variables. Pure; any command handler may call them. Text
// results are UTF-8 for the caller to encode; optional byte results are already encoded for
// the recipient (UTF-8 session or strict CP932) and are none when that is impossible.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// --- Texts (the caller encodes them) ---

// BAN_ADDED_TIMED with the formatted duration, or BAN_ADDED when the duration is 0.
std::string render_ban_added_text(ProtocolLocale locale, std::string_view actor,
                                  std::string_view target, std::string_view reason,
                                  std::uint64_t duration_seconds);
std::string render_ban_added_wallop_text(ProtocolLocale locale, std::string_view server,
                                         std::string_view target, std::uint64_t duration_seconds,
                                         std::string_view reason);
// BAN_EXPIRY_CHANGED with the expiry text, or BAN_EXPIRY_CHANGED_FOREVER without one.
std::string render_ban_expiry_changed_text(ProtocolLocale locale, std::string_view actor,
                                           std::string_view target,
                                           std::optional<std::string_view> expiry);
std::string render_ban_reason_changed_text(ProtocolLocale locale, std::string_view actor,
                                           std::string_view target, std::string_view reason);
std::string render_ban_connection_wallop_text(ProtocolLocale locale, std::string_view source,
                                              std::string_view target, std::string_view reason);
std::string render_user_kill_wallop_text(ProtocolLocale locale, std::string_view actor,
                                         std::string_view target, std::string_view reason);
std::string render_user_nuke_wallop_text(ProtocolLocale locale, std::string_view actor,
                                         std::string_view target, std::string_view reason);
std::string render_register_wallop_text(ProtocolLocale locale, std::string_view actor,
                                        std::string_view target, std::string_view level_name);
std::string render_unregister_wallop_text(ProtocolLocale locale, std::string_view actor,
                                          std::string_view target, std::string_view reason);
std::string render_alter_port_wallop_text(ProtocolLocale locale, std::string_view actor,
                                          std::string_view target, std::uint16_t port,
                                          std::string_view comment);
std::string render_alter_speed_wallop_text(ProtocolLocale locale, std::string_view actor,
                                           std::string_view target, std::string_view speed);
std::string render_alter_pass_wallop_text(ProtocolLocale locale, std::string_view actor,
                                          std::string_view target);
// UNMUZZLE (selector 0) or MUZZLE (selector 1); a non-empty reason follows after " : ".
std::string render_unmuzzle_text(ProtocolLocale locale, std::uint8_t selector,
                                 std::string_view actor, std::string_view target,
                                 std::string_view reason);
std::string render_level1_text(ProtocolLocale locale, std::string_view server,
                               std::string_view target, std::uint8_t level,
                               std::string_view level_name);
std::string render_config_variable_changed_wallop_text(ProtocolLocale locale,
                                                       std::string_view actor,
                                                       std::string_view variable,
                                                       std::string_view value);

// --- Client-encoded bytes ---

std::optional<std::string> render_banned_login_text(ProtocolLocale locale, bool utf8,
                                                    std::string_view reason);
std::optional<std::string> render_ban_already_exists_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_user_nuke_target_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_user_kill_invalid_arguments_text(ProtocolLocale locale,
                                                                   bool utf8);
// MUZZLE3 with the reason when muzzled, else UNMUZZLE3.
std::optional<std::string> render_muzzle_target_text(ProtocolLocale locale, bool utf8, bool muzzled,
                                                     std::string_view reason);
std::optional<std::string> render_unmuzzle1_text(ProtocolLocale locale, bool utf8);
// ERRCLOAKED when already cloaked, else ERRUNCLOAK.
std::optional<std::string> render_cloak_state_error_text(ProtocolLocale locale, bool utf8,
                                                         bool already_cloaked);
std::optional<std::string> render_cloak_permission_denied_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view server_alias);
std::optional<std::string> render_invalid_level_text(ProtocolLocale locale, bool utf8,
                                                     std::string_view level);
std::optional<std::string> render_register_exists_text(ProtocolLocale locale, bool utf8,
                                                       std::string_view username);
std::optional<std::string> render_register_invalid_username_text(ProtocolLocale locale, bool utf8,
                                                                 std::string_view username);
std::optional<std::string> render_register_already_online_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view username,
                                                               std::string_view level_name);
std::optional<std::string> render_register_wallop_encoded_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view actor,
                                                               std::string_view target,
                                                               std::string_view level_name);
std::optional<std::string> render_unregister_protected_link_text(ProtocolLocale locale, bool utf8,
                                                                 std::string_view level_name,
                                                                 std::string_view target,
                                                                 std::string_view hostname,
                                                                 std::string_view console);
std::optional<std::string> render_permission_denied_client_text(ProtocolLocale locale, bool utf8);
// With a server alias, USER_NUKE_PERMISSION_DENIED / UNREGISTER_PERMISSION_DENIED around the
// PERMISSION_DENIED_BODY text; without one, that text alone.
std::optional<std::string> render_user_nuke_permission_denied_text(
    ProtocolLocale locale, bool utf8, std::optional<std::string_view> server_alias);
std::optional<std::string> render_unregister_permission_denied_text(
    ProtocolLocale locale, bool utf8, std::optional<std::string_view> server_alias);
// ALTER_PASS_TARGET_DENIED / ALTER_PORT_TARGET_DENIED with the PERMISSION_DENIED_BODY text.
std::optional<std::string> render_alter_pass_target_denied_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_alter_port_target_denied_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_alter_port_invalid_port_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view port_token);
std::optional<std::string> render_alter_port_level_denied_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_alter_speed_already_text(ProtocolLocale locale, bool utf8,
                                                           std::string_view target_token,
                                                           std::string_view speed_token);
std::optional<std::string> render_alter_speed_invalid_speed_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_bad_config_variable_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_invalid_config_value_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_friends_usage_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_admin_ip_syntax_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_admin_passmail_syntax_text(ProtocolLocale locale, bool utf8);
// ADMIN_PASSMAIL_SENT when the mail went out, else ADMIN_PASSMAIL_FAILED.
std::optional<std::string> render_admin_passmail_result_text(ProtocolLocale locale, bool utf8,
                                                             bool sent, std::string_view username);
// ADMIN_CYCLE_SYNTAX when `cycle`, else ADMIN_REDIRECT_SYNTAX.
std::optional<std::string> render_admin_cycle_or_redirect_syntax_text(ProtocolLocale locale,
                                                                      bool utf8, bool cycle);
std::optional<std::string> render_user_ip_report_text(ProtocolLocale locale, bool utf8,
                                                      std::string_view name, std::string_view ip);

// --- Strict CP932 bytes ---

std::optional<std::string> render_set_pass_changed_text(ProtocolLocale locale);

}  // namespace korvane::protocol_text

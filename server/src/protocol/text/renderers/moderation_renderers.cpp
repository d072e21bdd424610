#include "protocol/text/renderers/moderation_renderers.hpp"

#include <array>

#include "protocol/text/encoded_text.hpp"
#include "protocol/text/slot_substitution.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::protocol_text {

using detail::client_lookup;
using detail::client_render;
using detail::decimal;

namespace {

// The wallops whose slots are {actor}, {target} and {reason}.
std::string render_actor_target_reason(Key key, ProtocolLocale locale, std::string_view actor,
                                       std::string_view target, std::string_view reason) {
  return render_protocol_text(key, locale,
                              {{"actor", actor}, {"target", target}, {"reason", reason}});
}

}  // namespace

std::string render_ban_added_text(ProtocolLocale locale, std::string_view actor,
                                  std::string_view target, std::string_view reason,
                                  std::uint64_t duration_seconds) {
  if (duration_seconds == 0) {
    return render_protocol_text(Key::BAN_ADDED, locale,
                                {{"actor", actor}, {"target", target}, {"reason", reason}});
  }
  const std::string duration = format_duration_text(locale, duration_seconds);
  return render_protocol_text(
      Key::BAN_ADDED_TIMED, locale,
      {{"actor", actor}, {"target", target}, {"duration", duration}, {"reason", reason}});
}

std::string render_ban_added_wallop_text(ProtocolLocale locale, std::string_view server,
                                         std::string_view target, std::uint64_t duration_seconds,
                                         std::string_view reason) {
  const std::string duration = format_duration_text(locale, duration_seconds);
  return render_protocol_text(
      Key::BAN_ADDED_WALLOP, locale,
      {{"server", server}, {"target", target}, {"duration", duration}, {"reason", reason}});
}

std::string render_ban_expiry_changed_text(ProtocolLocale locale, std::string_view actor,
                                           std::string_view target,
                                           std::optional<std::string_view> expiry) {
  if (expiry) {
    return render_protocol_text(Key::BAN_EXPIRY_CHANGED, locale,
                                {{"actor", actor}, {"target", target}, {"expiry", *expiry}});
  }
  return render_protocol_text(Key::BAN_EXPIRY_CHANGED_FOREVER, locale,
                              {{"actor", actor}, {"target", target}});
}

std::string render_ban_reason_changed_text(ProtocolLocale locale, std::string_view actor,
                                           std::string_view target, std::string_view reason) {
  return render_actor_target_reason(Key::BAN_REASON_CHANGED, locale, actor, target, reason);
}

std::string render_ban_connection_wallop_text(ProtocolLocale locale, std::string_view source,
                                              std::string_view target, std::string_view reason) {
  return render_protocol_text(Key::BAN_CONNECTION_WALLOP, locale,
                              {{"source", source}, {"target", target}, {"reason", reason}});
}

std::string render_user_kill_wallop_text(ProtocolLocale locale, std::string_view actor,
                                         std::string_view target, std::string_view reason) {
  return render_actor_target_reason(Key::USER_KILL_WALLOP, locale, actor, target, reason);
}

std::string render_user_nuke_wallop_text(ProtocolLocale locale, std::string_view actor,
                                         std::string_view target, std::string_view reason) {
  return render_actor_target_reason(Key::USER_NUKE_WALLOP, locale, actor, target, reason);
}

std::string render_register_wallop_text(ProtocolLocale locale, std::string_view actor,
                                        std::string_view target, std::string_view level_name) {
  return render_protocol_text(Key::REGISTER_WALLOP, locale,
                              {{"actor", actor}, {"target", target}, {"level_name", level_name}});
}

std::string render_unregister_wallop_text(ProtocolLocale locale, std::string_view actor,
                                          std::string_view target, std::string_view reason) {
  return render_actor_target_reason(Key::UNREGISTER_WALLOP, locale, actor, target, reason);
}

std::string render_alter_port_wallop_text(ProtocolLocale locale, std::string_view actor,
                                          std::string_view target, std::uint16_t port,
                                          std::string_view comment) {
  const std::string port_text = decimal(port);
  return render_protocol_text(
      Key::ALTER_PORT_WALLOP, locale,
      {{"actor", actor}, {"target", target}, {"port", port_text}, {"comment", comment}});
}

std::string render_alter_speed_wallop_text(ProtocolLocale locale, std::string_view actor,
                                           std::string_view target, std::string_view speed) {
  return render_protocol_text(Key::ALTER_SPEED_WALLOP, locale,
                              {{"actor", actor}, {"target", target}, {"speed", speed}});
}

std::string render_alter_pass_wallop_text(ProtocolLocale locale, std::string_view actor,
                                          std::string_view target) {
  return render_protocol_text(Key::ALTER_PASS_WALLOP, locale,
                              {{"actor", actor}, {"target", target}});
}

std::string render_unmuzzle_text(ProtocolLocale locale, std::uint8_t selector,
                                 std::string_view actor, std::string_view target,
                                 std::string_view reason) {
  const Key key = selector == 0 ? Key::UNMUZZLE : Key::MUZZLE;
  std::string text = render_protocol_text(key, locale, {{"actor", actor}, {"target", target}});
  if (!reason.empty()) {
    text += " : ";
    text += reason;
  }
  return text;
}

std::string render_level1_text(ProtocolLocale locale, std::string_view server,
                               std::string_view target, std::uint8_t level,
                               std::string_view level_name) {
  const std::string level_text = decimal(level);
  return render_protocol_text(
      Key::LEVEL1, locale,
      {{"server", server}, {"target", target}, {"level", level_text}, {"level_name", level_name}});
}

std::string render_config_variable_changed_wallop_text(ProtocolLocale locale,
                                                       std::string_view actor,
                                                       std::string_view variable,
                                                       std::string_view value) {
  return render_protocol_text(Key::CONFIG_VARIABLE_CHANGED_WALLOP, locale,
                              {{"actor", actor}, {"variable", variable}, {"value", value}});
}

std::optional<std::string> render_banned_login_text(ProtocolLocale locale, bool utf8,
                                                    std::string_view reason) {
  return client_render(Key::BANNED_LOGIN, locale, utf8, {{"reason", reason}});
}

std::optional<std::string> render_ban_already_exists_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::BAN_ALREADY_EXISTS, locale, utf8);
}

std::optional<std::string> render_user_nuke_target_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::USER_NUKE_TARGET, locale, utf8);
}

std::optional<std::string> render_user_kill_invalid_arguments_text(ProtocolLocale locale,
                                                                   bool utf8) {
  return client_lookup(Key::USER_KILL_INVALID_ARGUMENTS, locale, utf8);
}

std::optional<std::string> render_muzzle_target_text(ProtocolLocale locale, bool utf8, bool muzzled,
                                                     std::string_view reason) {
  if (muzzled) return client_render(Key::MUZZLE3, locale, utf8, {{"reason", reason}});
  return client_lookup(Key::UNMUZZLE3, locale, utf8);
}

std::optional<std::string> render_unmuzzle1_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::UNMUZZLE1, locale, utf8);
}

std::optional<std::string> render_cloak_state_error_text(ProtocolLocale locale, bool utf8,
                                                         bool already_cloaked) {
  return client_lookup(already_cloaked ? Key::ERRCLOAKED : Key::ERRUNCLOAK, locale, utf8);
}

std::optional<std::string> render_cloak_permission_denied_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view server_alias) {
  return client_render(Key::CLOAK_PERMISSION_DENIED, locale, utf8,
                       {{"server_alias", server_alias}});
}

std::optional<std::string> render_invalid_level_text(ProtocolLocale locale, bool utf8,
                                                     std::string_view level) {
  return client_render(Key::INVALID_LEVEL, locale, utf8, {{"level", level}});
}

std::optional<std::string> render_register_exists_text(ProtocolLocale locale, bool utf8,
                                                       std::string_view username) {
  return client_render(Key::REGISTER_EXISTS, locale, utf8, {{"username", username}});
}

std::optional<std::string> render_register_invalid_username_text(ProtocolLocale locale, bool utf8,
                                                                 std::string_view username) {
  return client_render(Key::REGISTER_INVALID_USERNAME, locale, utf8, {{"username", username}});
}

std::optional<std::string> render_register_already_online_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view username,
                                                               std::string_view level_name) {
  return client_render(Key::REGISTER_ALREADY_ONLINE, locale, utf8,
                       {{"username", username}, {"level_name", level_name}});
}

std::optional<std::string> render_register_wallop_encoded_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view actor,
                                                               std::string_view target,
                                                               std::string_view level_name) {
  return detail::client_encoded(render_register_wallop_text(locale, actor, target, level_name),
                                utf8);
}

std::optional<std::string> render_unregister_protected_link_text(ProtocolLocale locale, bool utf8,
                                                                 std::string_view level_name,
                                                                 std::string_view target,
                                                                 std::string_view hostname,
                                                                 std::string_view console) {
  return client_render(Key::UNREGISTER_PROTECTED_LINK, locale, utf8,
                       {{"level_name", level_name},
                        {"target", target},
                        {"hostname", hostname},
                        {"console", console}});
}

std::optional<std::string> render_permission_denied_client_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::PERMISSION_DENIED_BODY, locale, utf8);
}

namespace {

// `key` with access = the PERMISSION_DENIED_BODY text and the server alias, or that text alone.
std::optional<std::string> render_aliased_denial(Key key, ProtocolLocale locale, bool utf8,
                                                 std::optional<std::string_view> server_alias) {
  const std::string_view access = lookup_protocol_text(Key::PERMISSION_DENIED_BODY, locale);
  if (!server_alias) return detail::client_encoded(access, utf8);
  return client_render(key, locale, utf8, {{"server_alias", *server_alias}, {"access", access}});
}

}  // namespace

std::optional<std::string> render_user_nuke_permission_denied_text(
    ProtocolLocale locale, bool utf8, std::optional<std::string_view> server_alias) {
  return render_aliased_denial(Key::USER_NUKE_PERMISSION_DENIED, locale, utf8, server_alias);
}

std::optional<std::string> render_unregister_permission_denied_text(
    ProtocolLocale locale, bool utf8, std::optional<std::string_view> server_alias) {
  return render_aliased_denial(Key::UNREGISTER_PERMISSION_DENIED, locale, utf8, server_alias);
}

std::optional<std::string> render_alter_pass_target_denied_text(ProtocolLocale locale, bool utf8) {
  return client_render(Key::ALTER_PASS_TARGET_DENIED, locale, utf8,
                       {{"access", lookup_protocol_text(Key::PERMISSION_DENIED_BODY, locale)}});
}

std::optional<std::string> render_alter_port_target_denied_text(ProtocolLocale locale, bool utf8) {
  return client_render(Key::ALTER_PORT_TARGET_DENIED, locale, utf8,
                       {{"access", lookup_protocol_text(Key::PERMISSION_DENIED_BODY, locale)}});
}

std::optional<std::string> render_alter_port_invalid_port_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view port_token) {
  return client_render(Key::ALTER_PORT_INVALID_PORT, locale, utf8, {{"port_token", port_token}});
}

std::optional<std::string> render_alter_port_level_denied_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::ALTER_PORT_LEVEL_DENIED, locale, utf8);
}

std::optional<std::string> render_alter_speed_already_text(ProtocolLocale locale, bool utf8,
                                                           std::string_view target_token,
                                                           std::string_view speed_token) {
  return client_render(Key::ALTER_SPEED_ALREADY, locale, utf8,
                       {{"target_token", target_token}, {"speed_token", speed_token}});
}

std::optional<std::string> render_alter_speed_invalid_speed_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::ALTER_SPEED_INVALID_SPEED, locale, utf8);
}

std::optional<std::string> render_bad_config_variable_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::BAD_CONFIG_VARIABLE, locale, utf8);
}

std::optional<std::string> render_invalid_config_value_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::INVALID_CONFIG_VALUE, locale, utf8);
}

std::optional<std::string> render_friends_usage_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::FRIENDS_USAGE, locale, utf8);
}

std::optional<std::string> render_admin_ip_syntax_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::ADMIN_IP_SYNTAX, locale, utf8);
}

std::optional<std::string> render_admin_passmail_syntax_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::ADMIN_PASSMAIL_SYNTAX, locale, utf8);
}

std::optional<std::string> render_admin_passmail_result_text(ProtocolLocale locale, bool utf8,
                                                             bool sent, std::string_view username) {
  return client_render(sent ? Key::ADMIN_PASSMAIL_SENT : Key::ADMIN_PASSMAIL_FAILED, locale, utf8,
                       {{"username", username}});
}

std::optional<std::string> render_admin_cycle_or_redirect_syntax_text(ProtocolLocale locale,
                                                                      bool utf8, bool cycle) {
  return client_lookup(cycle ? Key::ADMIN_CYCLE_SYNTAX : Key::ADMIN_REDIRECT_SYNTAX, locale, utf8);
}

std::optional<std::string> render_user_ip_report_text(ProtocolLocale locale, bool utf8,
                                                      std::string_view name, std::string_view ip) {
  const std::array<SlotValue, 2> slots = {{{"{name}", name}, {"{ip}", ip}}};
  const auto text =
      substitute_exact_slots(lookup_protocol_text(Key::USER_IP_REPORT, locale), slots);
  if (!text) return std::nullopt;
  return detail::client_encoded(*text, utf8);
}

std::optional<std::string> render_set_pass_changed_text(ProtocolLocale locale) {
  return detail::cp932_encoded(lookup_protocol_text(Key::SET_PASS_CHANGED, locale));
}

}  // namespace korvane::protocol_text

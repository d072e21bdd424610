#include "protocol/text/renderers/user_renderers.hpp"

#include "arguments.hpp"
#include "protocol/text/encoded_text.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::protocol_text {

using detail::client_lookup;
using detail::client_render;
using detail::decimal;
using detail::wire_lookup;

std::string render_whois_state_text(ProtocolLocale locale, bool remote, bool cloaked) {
  std::string text = remote ? "Remote" : "Active";
  if (cloaked) {
    text += ' ';
    text += lookup_protocol_text(Key::WHOIS_STATE, locale);
  }
  return text;
}

std::string render_whois_shared_size_line(ProtocolLocale locale, std::uint8_t style, bool localized,
                                          std::uint64_t size_megabytes) {
  std::string line = "\r\n";
  if (style == 0) {
    line += " Size      : ";
  } else if (style == 1) {
    line += "共有サイズ\t\t: ";
  } else if (localized) {
    line += lookup_protocol_text(Key::WHOIS_SHARED_SIZE, locale);
    line += "\t\t: ";
  } else {
    line += "Shared Size: ";
  }
  line += format_thousands(size_megabytes, ',');  // this line alone groups with commas
  line += " MB";
  return line;
}

std::string render_software_stats_row_text(std::uint64_t user_count,
                                           std::string_view software_name) {
  return decimal(user_count) + "        \t " + std::string(software_name);
}

std::optional<std::string> render_trap_port_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::TRAP_PORT, locale, utf8);
}

std::optional<std::string> render_invalid_software_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::INVALID_SOFTWARE, locale, utf8);
}

std::optional<std::string> render_invalid_login_password_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::INVALID_LOGIN_PASSWORD, locale, utf8);
}

std::optional<std::string> render_too_many_same_ip_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::TOO_MANY_SAME_IP, locale, utf8);
}

std::optional<std::string> render_reconnect_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::RECONNECT, locale, utf8);
}

std::optional<std::string> render_new_login_rate_limit_text(ProtocolLocale locale, bool utf8,
                                                            std::uint64_t local_users) {
  return client_render(Key::NEW_LOGIN_RATE_LIMIT, locale, utf8,
                       {{"local_users", decimal(local_users)}});
}

std::optional<std::string> render_no_such_user_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::NO_SUCH_USER, locale, utf8);
}

std::optional<std::string> render_offline2_text(ProtocolLocale locale, bool utf8,
                                                std::string_view target) {
  return client_render(Key::OFFLINE2, locale, utf8, {{"target", target}});
}

std::optional<std::string> render_offline_server_text(ProtocolLocale locale, bool utf8,
                                                      std::string_view target) {
  return client_render(Key::OFFLINE_SERVER, locale, utf8, {{"target", target}});
}

std::optional<std::string> render_private_message_offline_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view username) {
  std::string text(lookup_protocol_text(Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, locale));
  text += username;
  text += lookup_protocol_text(Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, locale);
  return detail::client_encoded(text, utf8);
}

std::optional<std::string> render_items_listed_text(ProtocolLocale locale, bool utf8,
                                                    std::uint64_t total) {
  return client_render(Key::ITEMS_LISTED, locale, utf8, {{"total", decimal(total)}});
}

std::optional<std::string> render_invalid_command_text(ProtocolLocale locale, bool utf8,
                                                       std::string_view verb) {
  return client_render(Key::INVALID_COMMAND, locale, utf8, {{"verb", verb}});
}

std::optional<std::string> render_wrong_number_of_arguments_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::WRONG_NUMBER_OF_ARGUMENTS, locale, utf8);
}

std::optional<std::string> render_unknown_command_text(ProtocolLocale locale, bool utf8,
                                                       std::string_view word,
                                                       UnknownCommandKind kind) {
  Key suffix = Key::UNKNOWN_COMMAND_SUFFIX;
  switch (kind) {
    case UnknownCommandKind::Chat: suffix = Key::UNKNOWN_COMMAND_SUFFIX; break;
    case UnknownCommandKind::Admin: suffix = Key::UNKNOWN_ADMIN_COMMAND_SUFFIX; break;
    case UnknownCommandKind::Server: suffix = Key::UNKNOWN_SERVER_COMMAND_SUFFIX; break;
  }
  std::string text(lookup_protocol_text(Key::UNKNOWN_COMMAND_PREFIX, locale));
  text += word;
  text += lookup_protocol_text(suffix, locale);
  return detail::client_encoded(text, utf8);
}

std::optional<std::string> render_usage_stats_query_text(ProtocolLocale locale, bool utf8,
                                                         std::string_view statistics) {
  std::string text(lookup_protocol_text(Key::USAGE_STATS_QUERY, locale));
  text += statistics;
  return detail::client_encoded(text, utf8);
}

std::optional<std::string> render_msgserv_password_changed_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::MSGSERV_PASSWORD_CHANGED, locale, utf8);
}

std::optional<std::string> render_already_logged_in_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::ALREADY_LOGGED_IN, locale, utf8);
}

std::optional<std::string> render_permission_denied_body_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::PERMISSION_DENIED_BODY, locale, utf8);
}

std::optional<std::string> render_login_access_denied_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::LOGIN_ACCESS_DENIED, locale, utf8);
}

std::optional<std::string> render_duplicate_login_attempt_text(ProtocolLocale locale, bool utf8,
                                                               std::string_view client_info,
                                                               std::string_view source_ip) {
  return detail::wire_render(Key::DUPLICATE_LOGIN_ATTEMPT, locale, utf8,
                             {{"client_info", client_info}, {"source_ip", source_ip}});
}

std::optional<std::string> render_duplicate_username_rejection_text(ProtocolLocale locale,
                                                                    bool utf8) {
  return wire_lookup(Key::DUPLICATE_USERNAME_REJECTION, locale, utf8);
}

std::optional<std::string> render_unusable_username_login_rejection_text(
    ProtocolLocale locale, bool utf8, std::string_view username) {
  return detail::wire_render(Key::UNUSABLE_USERNAME_LOGIN_REJECTION, locale, utf8,
                             {{"username", username}});
}

std::optional<std::string> render_browse_failed_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::BROWSE_FAILED, locale, utf8);
}

std::optional<std::string> render_role_name_text(ProtocolLocale locale, bool utf8,
                                                 std::string_view role_display_name) {
  return detail::wire_render(Key::QUEUE_LEECH, locale, utf8, {{"role_display_name", role_display_name}});
}

std::optional<std::string> render_fixed_text_189(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::WHOIS_OFFLINE, locale, utf8);
}

std::optional<std::string> render_username_text(ProtocolLocale locale, bool utf8, std::string_view username) {
  return detail::wire_render(Key::WHOIS_UNKNOWN, locale, utf8, {{"username", username}});
}

std::optional<std::string> render_requester_text(ProtocolLocale locale, bool utf8, std::string_view requester,
                                                 std::string_view requester_ip, std::string_view requester_level) {
  const std::string quoted = protocol::quote_wire_argument(requester);
  return detail::wire_render(Key::WHOIS_REQUEST_NOTICE, locale, utf8,
                             {{"requester_level", requester_level}, {"requester", quoted},
                              {"requester_ip", requester_ip}});
}

std::optional<std::pair<std::string, std::string>> render_software_stats_heading_lines(
    ProtocolLocale locale, bool utf8) {
  auto title = client_lookup(Key::SOFTWARE_STATS_TITLE, locale, utf8);
  auto format = client_lookup(Key::SOFTWARE_STATS_FORMAT, locale, utf8);
  if (!title || !format) return std::nullopt;
  return std::pair{std::move(*title), std::move(*format)};
}

}  // namespace korvane::protocol_text

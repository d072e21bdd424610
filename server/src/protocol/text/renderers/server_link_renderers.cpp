#include "protocol/text/renderers/server_link_renderers.hpp"

#include <array>

#include "protocol/text/encoded_text.hpp"
#include "protocol/text/slot_substitution.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::protocol_text {

using detail::client_lookup;
using detail::client_render;
using detail::decimal;

std::string render_server_killed_text(ProtocolLocale locale, std::string_view actor,
                                      std::string_view hostname) {
  return render_protocol_text(Key::SERVER_KILLED, locale,
                              {{"actor", actor}, {"hostname", hostname}});
}

std::string render_server_removed_text(ProtocolLocale locale, std::string_view actor,
                                       std::string_view hostname) {
  return render_protocol_text(Key::SERVER_REMOVED, locale,
                              {{"actor", actor}, {"hostname", hostname}});
}

std::string render_server_link_requested_text(ProtocolLocale locale, std::string_view actor,
                                              std::string_view hostname) {
  return render_protocol_text(Key::SERVER_LINK_REQUESTED, locale,
                              {{"actor", actor}, {"hostname", hostname}});
}

std::string render_server_delink_requested_text(ProtocolLocale locale, std::string_view hostname,
                                                std::string_view actor) {
  return render_protocol_text(Key::SERVER_DELINK_REQUESTED, locale,
                              {{"hostname", hostname}, {"actor", actor}});
}

std::string render_ping_all_pong_wallop_text(ProtocolLocale locale, std::string_view hostname,
                                             std::uint32_t elapsed_ms) {
  const std::string elapsed = decimal(elapsed_ms);
  return render_protocol_text(Key::PING_ALL_PONG_WALLOP, locale,
                              {{"hostname", hostname}, {"elapsed_ms", elapsed}});
}

std::optional<std::string> render_server_kick_text(ProtocolLocale locale, bool utf8,
                                                   std::string_view server_alias) {
  return client_render(Key::SERVER_KICK, locale, utf8, {{"server_alias", server_alias}});
}

std::optional<std::string> render_server_level_set_text(ProtocolLocale locale, bool utf8,
                                                        std::string_view server_name,
                                                        std::string_view level_name,
                                                        std::uint8_t level) {
  const std::string level_text = decimal(level);
  return client_render(
      Key::SERVER_LEVEL_SET, locale, utf8,
      {{"server_name", server_name}, {"level_name", level_name}, {"level", level_text}});
}

std::optional<std::string> render_ping_no_link_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::PING_NO_LINK, locale, utf8);
}

std::optional<std::string> render_server_not_found_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::SERVER_NOT_FOUND, locale, utf8);
}

std::optional<std::string> render_server_ping_sent_text(ProtocolLocale locale, bool utf8,
                                                        std::string_view name) {
  const std::array<SlotValue, 1> slots = {{{"{name}", name}}};
  const auto text =
      substitute_exact_slots(lookup_protocol_text(Key::SERVER_PING_SENT, locale), slots);
  if (!text) return std::nullopt;
  return detail::client_encoded(*text, utf8);
}

std::optional<std::string> render_server_ping_failed_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::SERVER_PING_FAILED, locale, utf8);
}

std::optional<std::string> render_server_ping_syntax_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::SERVER_PING_SYNTAX, locale, utf8);
}

std::optional<std::string> render_no_linked_servers_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::NO_LINKED_SERVERS, locale, utf8);
}

std::optional<std::string> render_total_linked_servers_text(ProtocolLocale locale, bool utf8,
                                                            std::uint64_t total) {
  return client_render(Key::TOTAL_LINKED_SERVERS, locale, utf8, {{"total", decimal(total)}});
}

std::optional<std::string> render_linked_servers_heading_text(ProtocolLocale locale, bool utf8,
                                                              std::string_view server) {
  return client_render(Key::LINKED_SERVERS_HEADING, locale, utf8, {{"server", server}});
}

std::optional<std::string> render_server_cannot_kill_text(ProtocolLocale locale, bool utf8,
                                                          std::string_view hostname) {
  return client_render(Key::SERVER_CANNOT_KILL, locale, utf8, {{"hostname", hostname}});
}

std::optional<std::string> render_server_cannot_delink_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view hostname) {
  return client_render(Key::SERVER_CANNOT_DELINK, locale, utf8, {{"hostname", hostname}});
}

std::optional<std::string> render_server_cannot_remove_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view hostname) {
  return client_render(Key::SERVER_CANNOT_REMOVE, locale, utf8, {{"hostname", hostname}});
}

std::optional<std::string> render_server_already_linked_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view hostname) {
  return client_render(Key::SERVER_ALREADY_LINKED, locale, utf8, {{"hostname", hostname}});
}

std::optional<std::string> render_server_control_unavailable_text(ProtocolLocale locale,
                                                                  bool utf8) {
  return client_lookup(Key::SERVER_CONTROL_UNAVAILABLE, locale, utf8);
}

std::optional<std::string> render_server_command_syntax_text(ProtocolLocale locale, bool utf8,
                                                             ServerCommandSyntax command) {
  switch (command) {
    case ServerCommandSyntax::Connect:
      return client_lookup(Key::SERVER_CONNECT_SYNTAX, locale, utf8);
    case ServerCommandSyntax::Remove: return client_lookup(Key::SERVER_REMOVE_SYNTAX, locale, utf8);
    case ServerCommandSyntax::Disconnect:
      return client_lookup(Key::SERVER_DISCONNECT_SYNTAX, locale, utf8);
  }
  return std::nullopt;
}

std::optional<std::string> render_linked_server_row_text(ProtocolLocale locale, bool utf8,
                                                         std::string_view server_name,
                                                         std::optional<std::string_view> parent,
                                                         std::optional<std::uint64_t> id,
                                                         std::uint64_t users,
                                                         std::uint64_t max_users) {
  std::string row(server_name);
  if (parent) {
    row += " (->";
    row += *parent;
    row += ')';
  }
  row += "\t   ";
  if (id) {
    row += lookup_protocol_text(Key::LINKED_SERVER_ID_LABEL, locale);
    row += decimal(*id);
    row += ", ";
  }
  row += lookup_protocol_text(Key::LINKED_SERVER_USERS_LABEL, locale);
  row += decimal(users);
  row += '/';
  row += decimal(max_users);
  return detail::client_encoded(row, utf8);
}

namespace {

std::string pong_line(std::string_view server_name, std::uint64_t milliseconds) {
  return "Server Pong from " + std::string(server_name) + ": " + format_thousands(milliseconds) +
         " Ms.";
}

}  // namespace

std::optional<std::string> render_server_pong_text(bool utf8, std::string_view server_name,
                                                   std::uint64_t milliseconds) {
  return detail::client_encoded(pong_line(server_name, milliseconds), utf8);
}

std::optional<std::string> render_server_pong_wallop_text(bool utf8, std::string_view prefix,
                                                          std::string_view server_name,
                                                          std::uint64_t milliseconds) {
  return detail::client_encoded(std::string(prefix) + " " + pong_line(server_name, milliseconds),
                                utf8);
}

std::optional<protocol::SecretBytes> render_server_passwords_reset_text(
    ProtocolLocale locale, bool utf8, const protocol::SecretBytes& password) {
  const auto prefix = detail::wire_lookup(Key::SERVER_PASSWORDS_RESET_PREFIX, locale, utf8);
  const auto suffix = detail::wire_lookup(Key::SERVER_PASSWORDS_RESET_SUFFIX, locale, utf8);
  if (!prefix || !suffix) return std::nullopt;
  // Built in the secret's own buffer: the reply holds the password.
  const std::string_view middle = password.expose().view();
  return protocol::SecretBytes::build(
      prefix->size() + middle.size() + suffix->size(), [&](std::span<char> reply) {
        auto out = std::copy(prefix->begin(), prefix->end(), reply.begin());
        out = std::copy(middle.begin(), middle.end(), out);
        std::copy(suffix->begin(), suffix->end(), out);
      });
}

}  // namespace korvane::protocol_text

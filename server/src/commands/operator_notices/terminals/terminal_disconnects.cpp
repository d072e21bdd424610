#include "commands/operator_notices/terminals/terminal_disconnects.hpp"

#include "frame.hpp"
#include "protocol/text/catalog.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

using protocol_text::Key;
using session_registry::SessionSnapshot;

constexpr std::uint8_t kLevelUser = 1;
constexpr std::uint8_t kLevelConsole = 5;

// Which terminals a member skips, when an address is recorded, and the text it renders.
struct Member {
  std::function<bool(const SessionSnapshot&)> skip;
  std::function<bool(const SessionSnapshot&)> records_address;
  std::string text;
};

void disconnect_terminals(const DisconnectContext& context, const TerminalList& terminals, bool record_addresses,
                          const Member& member) {
  for (const SessionSnapshot& seen : terminals) {
    auto current = context.registry->snapshot_session(seen.share_key);
    if (!current) {
      write_diagnostic(context.diagnostics, "KORVANE_MULTI_LOGIN_DEGRADED error_id=terminal-recheck");
      continue;
    }
    if (!*current) continue;
    const SessionSnapshot& terminal = **current;
    if (member.skip(terminal)) continue;
    const auto& ipv4 = terminal.identity.ipv4_field;
    if (record_addresses && context.record_address && ipv4[0] == 1 && member.records_address(terminal)) {
      context.record_address({ipv4[1], ipv4[2], ipv4[3], ipv4[4]});
    }
    if (auto frame = error_frame(member.text, terminal.identity.utf8_text, context.max_payload)) {
      auto sent = session_registry::try_send_user_egress(
          terminal.egress, session_registry::EgressMessage::targeted(
                               session_registry::EgressMessage::Kind::FramesThenClose,
                               session_registry::EgressTarget{.id = terminal.share_key.id,
                                                              .generation = terminal.share_key.generation,
                                                              .session_open = terminal.session_open}, {std::move(*frame)}));
      if (sent) continue;
    }
    session_registry::raise_stop_signal(terminal.egress);
  }
}

bool at_most_user(const SessionSnapshot& terminal) { return terminal.identity.level <= kLevelUser; }
bool never(const SessionSnapshot&) { return false; }

}  // namespace

void disconnect_killed_user_terminals(const DisconnectContext& context, TerminalList terminals, bool record_addresses,
                                      std::uint8_t expected_level) {
  const bool low = expected_level <= kLevelUser;
  disconnect_terminals(
      context, terminals, record_addresses,
      Member{[expected_level](const SessionSnapshot& t) { return t.identity.level != expected_level; },
             [low](const SessionSnapshot&) { return low; },
             std::string(protocol_text::lookup_protocol_text(Key::USER_KILL_TARGET, context.language))});
}

void disconnect_nuked_user_terminals(const DisconnectContext& context, TerminalList terminals, bool record_addresses) {
  disconnect_terminals(context, terminals, record_addresses,
                       Member{never, at_most_user,
                              std::string(protocol_text::lookup_protocol_text(Key::USER_NUKE_TARGET, context.language))});
}

void disconnect_ghost_terminals(const DisconnectContext& context, TerminalList terminals, bool record_addresses,
                                std::string_view actor) {
  disconnect_terminals(
      context, terminals, record_addresses,
      Member{never, at_most_user,
             protocol_text::render_protocol_text(Key::GHOST_TARGET_KICK, context.language, {{"actor", actor}})});
}

void disconnect_server_kicked_terminals(const DisconnectContext& context, TerminalList terminals,
                                        bool record_addresses, std::string_view server_alias) {
  disconnect_terminals(context, terminals, record_addresses,
                       Member{[](const SessionSnapshot& t) { return t.identity.level == kLevelConsole; },
                              at_most_user,
                              protocol_text::render_protocol_text(Key::SERVER_KICK, context.language,
                                                                  {{"server_alias", server_alias}})});
}

std::optional<protocol::Bytes> error_frame(std::string_view text, bool utf8, std::size_t max_payload) {
  auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_error_message(encoded->view(), max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::optional<protocol::Bytes> cloak_self_notice_frames(protocol_text::ProtocolLocale locale, bool cloaked,
                                                        std::size_t payload_limit, bool utf8) {
  return error_frame(protocol_text::lookup_protocol_text(cloaked ? Key::CLOAK_SELF : Key::UNCLOAK_SELF, locale), utf8,
                     payload_limit);
}

}  // namespace korvane::operator_notices

#pragma once
// Ending every terminal of a user that an operator action removes: each terminal is read again
// just before it is acted on, gets the action's text in its own encoding as its last frame, and
// ends after writing it; when the notice cannot be built or queued its stop signal is raised
// instead. A terminal that left or changed level since the caller's check is left alone. Never
// waits; runs on the caller's task.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/operator_notices/notice_delivery.hpp"
#include "protocol/text/key.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::operator_notices {

// The terminals as the caller saw them (usually other_terminals_of_session).
using TerminalList = std::vector<session_registry::SessionSnapshot>;

struct DisconnectContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::size_t max_payload = 0;
  protocol_text::ProtocolLocale language = protocol_text::ProtocolLocale::En;
  // Enters an IPv4 address into the reconnect-cooldown window; empty while that switch is off.
  std::function<void(const std::array<std::uint8_t, 4>&)> record_address;
  DiagnosticWriter diagnostics;
};

// Only terminals still at `expected_level` are killed.
void disconnect_killed_user_terminals(const DisconnectContext& context, TerminalList terminals, bool record_addresses,
                                      std::uint8_t expected_level);
void disconnect_nuked_user_terminals(const DisconnectContext& context, TerminalList terminals, bool record_addresses);
void disconnect_ghost_terminals(const DisconnectContext& context, TerminalList terminals, bool record_addresses,
                                std::string_view actor);
// The console user is never kicked by a server.
void disconnect_server_kicked_terminals(const DisconnectContext& context, TerminalList terminals,
                                        bool record_addresses, std::string_view server_alias);

// The text as one 404 in the terminal's encoding (UTF-8 or CP932), within the payload limit;
// none when it has no such form.
std::optional<protocol::Bytes> error_frame(std::string_view text, bool utf8, std::size_t max_payload);

// 404 "You are now cloaked." or "You are no longer cloaked." for one terminal; none when the
// text cannot be encoded or framed.
std::optional<protocol::Bytes> cloak_self_notice_frames(protocol_text::ProtocolLocale locale, bool cloaked,
                                                        std::size_t payload_limit, bool utf8);

}  // namespace korvane::operator_notices

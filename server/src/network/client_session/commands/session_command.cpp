#include "network/client_session/commands/session_command.hpp"

namespace korvane::open_nap_session {

SessionCommand SessionCommand::capacity_notice(ClientAddress address) {
  SessionCommand command;
  command.kind = SessionCommandKind::CapacityNotice;
  command.client_address = std::move(address);
  return command;
}

std::optional<std::uint16_t> share_frame_type(const SessionCommand& command) {
  if (command.kind != SessionCommandKind::ShareFrame || !command.share) return std::nullopt;
  return command.share->frame.type;
}

}  // namespace korvane::open_nap_session

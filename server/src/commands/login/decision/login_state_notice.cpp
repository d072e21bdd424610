#include "commands/login/decision/login_state_notice.hpp"

#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::login {

void send_own_login_state_notice(const session_registry::SessionRegistry& registry,
                                 const session_registry::SessionHandle& session,
                                 std::vector<protocol::Bytes> frames, std::ostream& diagnostics) {
  if (frames.empty()) return;
  auto snapshot = registry.snapshot_session(session);
  if (snapshot && !snapshot->has_value()) return;
  if (!snapshot ||
      !session_registry::try_send_user_egress((*snapshot)->egress,
                                              session_registry::EgressMessage::plain_frames(std::move(frames)))) {
    diagnostics << kLoginStateNoticeDegradedLine << '\n';
  }
}

}  // namespace korvane::login

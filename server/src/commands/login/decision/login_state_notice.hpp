#pragma once
// The notices a freshly logged-in user receives about its own login, delivered to its session.

#include <ostream>
#include <vector>

#include "bytes.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}

namespace korvane::login {

inline constexpr std::string_view kLoginStateNoticeDegradedLine = "KORVANE_LOGIN_STATE_NOTICE_DEGRADED own-notice";

// Hands the frames to the session's egress queue as one batch. No frames: nothing. A session no
// longer registered drops them silently; a refused send (queue full or closed, byte budget spent,
// registry unreadable) writes the degraded line and leaves the session as it is.
void send_own_login_state_notice(const session_registry::SessionRegistry& registry,
                                 const session_registry::SessionHandle& session,
                                 std::vector<protocol::Bytes> frames, std::ostream& diagnostics);

}  // namespace korvane::login

#pragma once
// The client session over a plain TCP stream: its main loop with the waits of each phase, the
// frame run through the type gates, the frames before login and the login hand-off, and the
// command hand-overs that keep the connection served while they wait. Socket-facing code only.

#include <optional>
#include <vector>

#include "open_nap_session/client_session/session_record.hpp"
#include "rt/awaitable.hpp"

namespace korvane::open_nap_session {

// Go on (none) or the reason the session ends.
using SessionStep = std::optional<SessionExitReason>;

// Runs the session to its end; the result is the reason after the session's close step.
rt::Awaitable<SessionExitReason> client_session_plain(SessionRecord& record);

// Applies the login answer: a refusal ends the session; an acceptance is installed, its welcome
// frames and the login notice are written and the phase becomes LoggedIn.
rt::Awaitable<SessionStep> apply_login_answer(SessionRecord& record, LoginAnswer answer);

// Writes encoded frames to the client, one run after another.
rt::Awaitable<SessionStep> write_session_frames(SessionRecord& record, const std::vector<protocol::Bytes>& frames);

}  // namespace korvane::open_nap_session

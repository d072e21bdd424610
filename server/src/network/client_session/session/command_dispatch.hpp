#pragma once
// The command dispatch over the session: the row of a frame's type in the session's phase
// (client_commands.hpp), its decision, then the command handed to command execution and its
// reply handled by the kind's reply shape: frames written back in order (then the flush of the
// egress queue or the session's end where the row asks for one), a frame stream, the nickname
// check's frame, the password check's answer, or, for the login, nothing (its answer comes on
// the login-answer queue). One frame at a time: the next frame is taken only after the reply of
// this one is written. Socket-facing code only.

#include <optional>

#include "network/client_session/session/client_commands.hpp"
#include "network/client_session/session/client_session.hpp"

namespace korvane::open_nap_session {

// What the decoders read of the record, with the clocks read now.
LoggedInView logged_in_view(const SessionRecord& record);

// None when the session's phase has no row for the frame's type (the caller refuses the type
// before login, and hands it to the tail after); otherwise go on or the reason the session ends.
rt::Awaitable<std::optional<SessionStep>> dispatch_client_frame(SessionRecord& record,
                                                                const protocol::WireMessage& frame,
                                                                std::optional<protocol::Bytes> context);

}  // namespace korvane::open_nap_session

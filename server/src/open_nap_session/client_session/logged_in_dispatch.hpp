#pragma once
// The logged-in dispatch over the session: the decision of logged_in_arms for a frame, then the
// command handed to command execution, its reply frames written back in order, and the flush of
// the egress queue where the kind asks for one. One frame at a time: the next frame is taken
// only after the reply of this one is written. Socket-facing code only.

#include <optional>

#include "open_nap_session/client_session/client_session.hpp"
#include "open_nap_session/client_session/logged_in_arms.hpp"

namespace korvane::open_nap_session {

// What the arms read of the record, with the clocks read now.
LoggedInView logged_in_view(const SessionRecord& record);

// None when no arm takes the frame (the tail handles it); otherwise go on or the reason the
// session ends.
rt::Awaitable<std::optional<SessionStep>> dispatch_logged_in_frame(SessionRecord& record,
                                                                   const protocol::WireMessage& frame,
                                                                   std::optional<protocol::Bytes> context);

}  // namespace korvane::open_nap_session

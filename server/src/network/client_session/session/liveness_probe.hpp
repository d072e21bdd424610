#pragma once
// The client's answer to the server's own liveness ping (751 "server"): a 752 frame whose
// payload is "server" in any letter case. It is recorded and kept from the user ping relay.

#include "network/client_session/session/session_record.hpp"

namespace korvane::open_nap_session {

bool is_liveness_answer(const protocol::WireMessage& frame);

// True when the frame is consumed here: a 642 (dropped unanswered) or a probe answer, whose time
// is recorded and whose registry entry, when the session is registered, is marked answered.
bool take_liveness_answer(SessionRecord& record, const protocol::WireMessage& frame);

}  // namespace korvane::open_nap_session

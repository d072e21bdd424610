#pragma once
// Waiting until a session has handled everything queued for it so far.

#include <memory>

#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry {

// Queues a share settle request behind everything already queued for the session (waiting for
// a free slot, never refused for want of budget) and waits for the session's answer, without
// a limit of its own. False when the session is gone or not live, its queue is closed, or it
// dropped the request unanswered.
rt::Awaitable<bool> request_share_settle(std::shared_ptr<const SessionRegistry> registry, SessionHandle handle);

}  // namespace korvane::session_registry

#pragma once
// The task started for one outbound link outside the redial loop (an operator's connect): it
// runs the whole attempt to its end. The attempt owns the link password, so it is wiped when
// the attempt ends, and also when the task is cancelled first.

#include "links/sessions/supervisor/link_redial.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// True once the attempt ran to its end (whatever its outcome).
rt::Awaitable<bool> run_outbound_link_task(OutboundLinkAttempt attempt, ConnectOutboundLink connect);

}  // namespace korvane::server_link

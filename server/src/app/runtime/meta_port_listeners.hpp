#pragma once
// The auxiliary listeners of the running service: the meta ports. Started by the start's
// auxiliary-listener step, ended by the ordered shutdown through the stop signal it is given.

#include <memory>

#include "rt/awaitable.hpp"
#include "rt/watch.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/fwd.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

// The server-link settings' meta ports ([8875] when they could not be read), each but those a
// client endpoint already serves (a KORVANE_META_PORT_DEGRADED port-already-served line each),
// on every distinct listener address; the answer advertises the server's name and its first
// client port. Ends when every meta port task has ended.
rt::Awaitable<void> run_meta_port_listeners(SessionRuntimeContext context, SessionAdmission admission,
                                            std::shared_ptr<server_link::LinkRuntime> links,
                                            rt::watch::Receiver<bool> stop);

}  // namespace korvane::runtime_bootstrap

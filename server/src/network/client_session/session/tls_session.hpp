#pragma once
// The entry of a client session over the TLS stream of an upgraded connection: the same session
// as over plain TCP, with the TLS stream behind the record's SessionStream and the outbound
// path's stream. What differs is the end: a TLS stream is never closed abruptly. A write the
// session gives up (shutdown, backpressure) is left to finish rather than cut off inside a TLS
// record, the session's read is stopped, and a task of its own (after the linger, for the
// reasons that linger) lets the pending output go out, sends the close notification and closes
// the socket, within 5 seconds in all. Socket-facing code only.

#include "network/client_session/connection/connection_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::open_nap_session {

rt::Awaitable<SessionExitReason> run_tls_session(TlsSessionHandOver hand_over, const ConnectionContext& context,
                                                 rt::mpsc::Sender<SessionCommand> commands);

}  // namespace korvane::open_nap_session

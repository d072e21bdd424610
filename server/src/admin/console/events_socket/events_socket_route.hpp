#pragma once
// GET /api/v1/events/ws: the event WebSocket's route. The handler takes the administrator the
// authentication layer admitted (a bare 401 without one) and answers with the upgrade; the
// connection code performs the handshake (Beast answers a bad one) and runs the pump on it.

#include <memory>

#include "admin/console/events_socket/events_socket.hpp"
#include "admin/listener/http/router.hpp"

namespace korvane::admin_events_socket {

admin_http::Router events_socket_router(std::shared_ptr<const EventsSocketSources> sources);

}  // namespace korvane::admin_events_socket

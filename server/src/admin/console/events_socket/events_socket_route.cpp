#include "admin/console/events_socket/events_socket_route.hpp"

#include <utility>

#include "admin/listener/http/admin_lease.hpp"
#include "admin/listener/http/authenticated_admin.hpp"

namespace korvane::admin_events_socket {

admin_http::Router events_socket_router(std::shared_ptr<const EventsSocketSources> sources) {
  admin_http::Router router;
  router.route(kEventsSocketPath, "GET", [sources](admin_http::AdminRequest request) {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(admin_http::AdminResponse::empty(401));
    auto lease = admin_http::admin_lease(request);
    admin_http::AdminResponse response = admin_http::AdminResponse::empty(101);
    response.upgrade = [sources, lease](std::shared_ptr<admin_http::AdminWebSocket> socket) {
      return run_events_socket(std::move(socket), lease, sources);
    };
    return admin_http::respond(std::move(response));
  });
  return router;
}

}  // namespace korvane::admin_events_socket

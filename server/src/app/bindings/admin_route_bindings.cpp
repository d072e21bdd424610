#include "app/bindings/admin_route_bindings.hpp"

#include <optional>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/operations/backup_restore/admin_routes.hpp"
#include "app/process/serve_services/status_routes.hpp"
#include "commands/execution/execution_frame.hpp"

namespace korvane::main {

using admin_http::AdminSocketAddress;

AdminSocketAddress to_admin_address(const lib::SocketAddress& address) {
  AdminSocketAddress converted;
  converted.ip.family = address.ipv6 ? bans::IpAddress::Family::V6 : bans::IpAddress::Family::V4;
  converted.ip.bytes = address.address;
  converted.port = address.port;
  converted.scope_id = address.scope_id;
  return converted;
}

lib::SocketAddress from_admin_address(const AdminSocketAddress& address) {
  lib::SocketAddress converted;
  converted.ipv6 = address.ip.family == bans::IpAddress::Family::V6;
  converted.address = address.ip.bytes;
  converted.port = address.port;
  converted.scope_id = address.scope_id;
  return converted;
}

admin_lifecycle::AdminAccessDecision to_decision(const lib::DerivedAdminAccess& access) {
  return admin_lifecycle::AdminAccessDecision{access.password_required, access.effective_exposure,
                                              access.policy_state == lib::kAdminPolicyFallback};
}

admin_http::AdminService shutdown_path_route(os_signal::ShutdownSetter stop_request) {
  return [stop_request](admin_http::AdminRequest request) {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(admin_http::AdminResponse::empty(401));
    // Refused only when nobody waits for the request any more: the server is stopping anyway.
    (void)stop_request.request();
    return admin_http::respond(admin_http::AdminResponse::empty(204));
  };
}

admin_http::AdminService listener_status_service(std::shared_ptr<open_nap_listener::ListenerStatusTable> table,
                                                 std::shared_ptr<open_nap_listener::DesiredListenerRevision> revision) {
  if (!table) table = std::make_shared<open_nap_listener::ListenerStatusTable>();
  if (!revision) revision = std::make_shared<open_nap_listener::DesiredListenerRevision>(0);
  return [table, revision](admin_http::AdminRequest request) {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(admin_http::AdminResponse::empty(401));
    const backup_restore::AdminReply reply = lib::listener_status_route(*table, *revision);
    return admin_http::respond(admin_http::AdminResponse::json(reply.status, reply.body));
  };
}

admin_http::AdminService unregistered_wallop_status_service(
    std::shared_ptr<const command_execution::ExecutionContext> execution) {
  return [execution](admin_http::AdminRequest request) {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(admin_http::AdminResponse::empty(401));
    const auto* counters = execution && execution->unregistered_wallop
                               ? execution->unregistered_wallop->counters().get()
                               : nullptr;
    const backup_restore::AdminReply reply = lib::unregistered_wallop_status_route(counters);
    return admin_http::respond(admin_http::AdminResponse::json(reply.status, reply.body));
  };
}

admin_http::AdminService readiness_service() {
  auto readiness = std::make_shared<const lib::ReadinessRecord>(std::nullopt);
  return [readiness](admin_http::AdminRequest) {
    const backup_restore::AdminReply reply = lib::readiness_route(*readiness);
    return admin_http::respond(admin_http::AdminResponse::json(reply.status, reply.body));
  };
}

}  // namespace korvane::main

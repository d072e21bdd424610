#pragma once
// The pieces of the admin console's binding that stand apart from the table: the listener's
// socket address in the admin module's form and back, the access decision the bind takes, and
// the status routes (the --shutdown-path route, the client listeners' state, the notices of
// refused unregistered logins, readiness). Only bindings.cpp includes it.

#include <memory>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/peer_address.hpp"
#include "admin/listener/lifecycle/admin_bind.hpp"
#include "app/process/commands/serve_arguments.hpp"
#include "app/process/serve_services/admin_access.hpp"
#include "base/os_signal/shutdown_request.hpp"
#include "network/client_listener/listener_status.hpp"

namespace korvane::command_execution {
struct ExecutionContext;
}  // namespace korvane::command_execution

namespace korvane::main {

admin_http::AdminSocketAddress to_admin_address(const lib::SocketAddress& address);

lib::SocketAddress from_admin_address(const admin_http::AdminSocketAddress& address);

admin_lifecycle::AdminAccessDecision to_decision(const lib::DerivedAdminAccess& access);

// The route on --shutdown-path, behind the authentication layer like every other route.
admin_http::AdminService shutdown_path_route(os_signal::ShutdownSetter stop_request);

// The client listeners' state, behind the authentication layer like every route (it names every
// address the server listens on).
admin_http::AdminService listener_status_service(std::shared_ptr<open_nap_listener::ListenerStatusTable> table,
                                                 std::shared_ptr<open_nap_listener::DesiredListenerRevision> revision);

// What the operators' notices of refused unregistered logins reached, behind the authentication
// layer like every route.
admin_http::AdminService unregistered_wallop_status_service(
    std::shared_ptr<const command_execution::ExecutionContext> execution);

// The readiness probe. The router is built only once the start-up has passed every component
// the record names (a failure at any of them ends serve before the admin server runs), so the
// record is ready from the start.
admin_http::AdminService readiness_service();

}  // namespace korvane::main

#pragma once
// The admin API routers of mail, password recovery, FaceNap compatibility, the linked servers
// and the management lists and changes, as the composition root builds them over the running service: their audit records
// go to the operation log while it runs, their mail through the server's SMTP client.

#include "admin/access/session_auth/admin_audit.hpp"
#include "admin/listener/router/admin_router.hpp"
#include "app/process/serve_run/service_bindings.hpp"

namespace korvane::main {

// The administrators' audited actions and console activity as events of the running operation
// log; a context without a log while none runs.
admin_session_auth::AdminAuditContext operation_log_audit(const lib::AdminRouterInputs& inputs);

void add_mail_and_link_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs);

// The management routes over a read model of the running service (its session registry, channel
// list, main database and level names), when the service has a session registry; the account and
// ban actions beside them (no backend yet) and the start-up registration, which this platform
// does not provide.
void add_management_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs);

}  // namespace korvane::main

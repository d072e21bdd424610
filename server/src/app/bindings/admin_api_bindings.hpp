#pragma once
// The admin API routers of mail, password recovery, FaceNap compatibility and the linked
// servers, as the composition root builds them over the running service: their audit records
// go to the operation log while it runs, their mail through the server's SMTP client.

#include "admin/router/admin_router.hpp"
#include "app/process/serve_run/service_bindings.hpp"

namespace korvane::main {

void add_mail_and_link_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs);

}  // namespace korvane::main

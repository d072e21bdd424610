#include "admin/settings/reachability/server_name_check_route.hpp"

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"

namespace korvane::admin_reachability {
namespace {

rt::Awaitable<admin_http::AdminResponse> answer_server_name_check(server_name_check::ServerNameCheckService service) {
  auto check = co_await service.run();
  if (!check) co_return admin_http::error_response(503, "server_name_check_unavailable");
  (void)service.record(*check);
  co_return admin_http::AdminResponse::json(200, server_name_check::server_name_check_json(*check));
}

}  // namespace

admin_http::AdminService server_name_check_route(server_name_check::ServerNameCheckService service) {
  return [service = std::move(service)](admin_http::AdminRequest request) -> rt::Awaitable<admin_http::AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(admin_http::AdminResponse::empty(401));
    return answer_server_name_check(service);
  };
}

}  // namespace korvane::admin_reachability

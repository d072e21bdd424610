#pragma once
// GET /api/v1/admin/server-name-check: runs the server-name check for the administrator the
// authentication layer admitted (a bare 401 without one), records its verdicts, and answers 200
// with the check or 503 {"error":"server_name_check_unavailable"} when the settings cannot be
// read. Changes no stored data.

#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "network/server_name_check/server_name_check_service.hpp"

namespace korvane::admin_reachability {

inline constexpr std::string_view kServerNameCheckPath = "/api/v1/admin/server-name-check";

admin_http::AdminService server_name_check_route(server_name_check::ServerNameCheckService service);

}  // namespace korvane::admin_reachability

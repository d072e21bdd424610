#pragma once
// One request to an admin service as the authentication layer would hand it on: a JSON body,
// and the administrator it admitted (none: a request without one). For the route tests.

#include <optional>
#include <string>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_management::testing {

inline admin_http::AdminResponse call_route(rt::Runtime& runtime, const admin_http::AdminService& service,
                                            std::string method, std::string target, std::string body,
                                            std::optional<admin_http::AuthenticatedAdmin> admin) {
  admin_http::AdminRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);
  if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>(*admin));
  return rt::block_on(runtime, service(std::move(request)));
}

}  // namespace korvane::admin_management::testing

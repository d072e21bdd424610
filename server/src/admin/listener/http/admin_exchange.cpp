#include "admin/listener/http/admin_exchange.hpp"

#include <algorithm>

#include "ascii_case.hpp"

namespace korvane::admin_http {

std::optional<std::string_view> HeaderFields::find(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (encoding::equal_ignoring_ascii_case(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view AdminRequest::path() const {
  std::string_view path = target;
  if (const auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  return path.empty() ? std::string_view("/") : path;
}

AdminResponse AdminResponse::json(int status, std::string body) {
  AdminResponse response;
  response.status = status;
  response.headers.add("content-type", "application/json");
  response.body = std::move(body);
  return response;
}

rt::Awaitable<AdminResponse> respond(AdminResponse reply) { co_return reply; }

AdminResponse AdminResponse::empty(int status) {
  AdminResponse response;
  response.status = status;
  return response;
}

}  // namespace korvane::admin_http

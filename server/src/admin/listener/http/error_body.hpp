#pragma once
// The one error reply of the admin API: {"error":"<snake_case id>"}, compact, as
// "application/json", with the status the handler chooses. Pure.

#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"

namespace korvane::admin_http {

inline constexpr std::string_view kNotFound = "not_found";

// The key of the error body's one member, for handlers that build it as a generic JSON map;
// both ways give the same bytes.
std::string error_body_key();

// {"error":"<id>"}.
std::string write_error_body(std::string_view error_id);

// The status with that error body.
AdminResponse error_response(int status, std::string_view error_id);

}  // namespace korvane::admin_http

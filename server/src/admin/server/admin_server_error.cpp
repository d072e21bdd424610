#include "admin/server/admin_server_error.hpp"

#include <fmt/format.h>

#include "os_error/os_error_text.hpp"

namespace korvane::admin_server {

std::string admin_server_error_text(const AdminServerError& error) {
  if (const auto* bind = std::get_if<AdminBindFailed>(&error)) {
    return fmt::format("failed to bind administration listener at {}: {}", bind->address,
                       os_error::os_error_text(bind->error));
  }
  if (const auto* invalid = std::get_if<AdminAddressInvalid>(&error)) {
    return "administration address must be a numeric loopback socket address: " + invalid->bind_text;
  }
  return "administration server failed: " + os_error::os_error_text(std::get<AdminServeFailed>(error).error);
}

}  // namespace korvane::admin_server

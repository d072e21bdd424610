#include "admin/listener/server/admin_server_error.hpp"

#include <fmt/format.h>

#include "base/os_error/os_error_text.hpp"

namespace korvane::admin_server {

std::string AdminServerError::message() const {
  if (const auto* bind = std::get_if<Bind>(&cause)) {
    return fmt::format("failed to bind administration listener at {}: {}", bind->address,
                       os_error::os_error_text(bind->error));
  }
  if (const auto* invalid = std::get_if<InvalidAddress>(&cause)) {
    return "administration address must be a numeric loopback socket address: " + invalid->bind_text;
  }
  return "administration server failed: " + os_error::os_error_text(std::get<Serve>(cause).error);
}

}  // namespace korvane::admin_server

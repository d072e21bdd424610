#pragma once
// Why the administration server could not start or stopped: its address could not be bound,
// the bind text was not a usable address, or the running server failed. The serve sequence
// reports it and ends with exit code 1.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace korvane::admin_server {

struct AdminBindFailed {
  std::string address;   // the socket address as text: "127.0.0.1:38080", "[::1]:38080"
  std::string recovery;  // what the operator can do about it
  std::error_code error;
};

struct AdminAddressInvalid {
  std::string bind_text;  // as the operator wrote it
};

struct AdminServeFailed {
  std::error_code error;
};

using AdminServerError = std::variant<AdminBindFailed, AdminAddressInvalid, AdminServeFailed>;

// "failed to bind administration listener at <address>: <error>",
// "administration address must be a numeric loopback socket address: <text>",
// "administration server failed: <error>".
std::string admin_server_error_text(const AdminServerError& error);

}  // namespace korvane::admin_server

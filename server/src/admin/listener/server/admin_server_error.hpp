#pragma once
// Why the administration server could not start or stopped: its address could not be bound,
// the bind text was not a usable address, or the running server failed. The serve sequence
// reports it and ends with exit code 1.

#include <string>
#include <system_error>
#include <variant>

namespace korvane::admin_server {

struct AdminServerError {
  struct Bind {
    std::string address;   // the socket address as text: "127.0.0.1:38080", "[::1]:38080"
    std::string recovery;  // what the operator can do about it
    std::error_code error;
  };
  struct InvalidAddress {
    std::string bind_text;  // as the operator wrote it
  };
  struct Serve {
    std::error_code error;
  };
  std::variant<Bind, InvalidAddress, Serve> cause;

  // "failed to bind administration listener at <address>: <error>",
  // "administration address must be a numeric loopback socket address: <text>",
  // "administration server failed: <error>".
  std::string message() const;
};

}  // namespace korvane::admin_server

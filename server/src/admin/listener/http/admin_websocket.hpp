#pragma once
// A WebSocket connection as an administration handler sees it after the upgrade, free of the
// HTTP library: whole messages in, text frames, Pings and one Close out. The listener's
// connection code implements it over the same plain or TLS stream the request came on. At most
// one read and one write (a Ping and a Close count as writes) are in flight at a time, all from
// the connection's own task.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rt/awaitable.hpp"

namespace korvane::admin_http {

struct WebSocketMessage {
  enum class Kind : std::uint8_t {
    Text,
    Binary,
    Closed,  // the peer's Close arrived (the layer answered it)
    Failed,  // the connection broke or was dropped
  };
  Kind kind = Kind::Failed;
  std::string payload;
};

class AdminWebSocket {
 public:
  virtual ~AdminWebSocket() = default;

  // The next whole message.
  virtual rt::Awaitable<WebSocketMessage> read() = 0;
  // One text frame; false when it could not be written.
  virtual rt::Awaitable<bool> send_text(std::string text) = 0;
  // A Ping with an empty payload; false when it could not be written.
  virtual rt::Awaitable<bool> send_ping() = 0;
  // One Close frame with the code and reason.
  virtual rt::Awaitable<void> send_close(std::uint16_t code, std::string_view reason) = 0;
  // Ends the connection without a Close; a read in flight then ends Failed.
  virtual void drop() = 0;
  // Ends once the administration server is stopping.
  virtual rt::Awaitable<void> stopping() = 0;
  // Called for every Ping or Pong that arrives, while a read is in flight.
  virtual void on_control_frame(std::function<void()> seen) = 0;
};

// What continues a connection once the handshake has been answered with 101.
using AdminUpgrade = std::function<rt::Awaitable<void>(std::shared_ptr<AdminWebSocket>)>;

}  // namespace korvane::admin_http

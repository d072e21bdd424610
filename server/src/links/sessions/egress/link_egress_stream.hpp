#pragma once
// The write half of a link connection as the link writer sees it: writes that never wait, and
// one wait at a time for the connection to take more. Nothing here includes Asio; the socket's
// adapter is asio_link_egress_stream.hpp.

#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>

#include "bytes.hpp"

namespace korvane::server_link {

class LinkEgressStream {
 public:
  virtual ~LinkEgressStream() = default;

  // What a write that does not wait did: the bytes taken at once, whether the connection would
  // have made it wait for the rest, and any other error.
  struct AtOnce {
    std::size_t taken = 0;
    bool would_block = false;
    std::error_code error;
  };
  // Writes what the connection takes now, without waiting.
  virtual AtOnce write_at_once(std::string_view bytes) = 0;

  // Waits until the connection takes some of `bytes` from `offset` on (the stream keeps the
  // buffer alive), then calls `done` once with the bytes taken or the error, on any thread; also
  // after cancel_write, then mostly with an error. One such write at a time.
  virtual void start_write_some(protocol::Bytes bytes, std::size_t offset,
                                std::function<void(std::size_t taken, std::error_code error)> done) = 0;
  // Asks the waiting write to stop; does nothing when none waits.
  virtual void cancel_write() = 0;
};

}  // namespace korvane::server_link

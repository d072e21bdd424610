#pragma once
// Whether the reader of a live stream (server-sent events) still reads. A reader that stopped
// reading shuts its receive window: the kernel then acknowledges nothing more, while it still
// takes small pieces into this side's send buffer, so the write deadline alone never fires. Each
// piece written is followed by a look at the socket: the bytes queued for the reader and the
// bytes it has acknowledged so far. Bytes that waited with no acknowledgement for the limit mean
// the reader is gone. Used by the connection that writes the stream only.

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvane::admin_lifecycle {

class StreamReaderProgress {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StreamReaderProgress(std::chrono::milliseconds limit) : limit_(limit) {}

  // After a write: `queued` bytes wait in the send queue and the reader has acknowledged `acked`
  // bytes in all. False once bytes have waited with no new acknowledgement for the limit.
  bool observe(std::uint64_t queued, std::uint64_t acked, Clock::time_point now);

  // The same from the socket itself; true when the kernel cannot tell (the stream goes on).
  bool observe_socket(int fd, Clock::time_point now);

 private:
  std::chrono::milliseconds limit_;
  std::optional<std::uint64_t> last_acked_;
  Clock::time_point since_{};
};

}  // namespace korvane::admin_lifecycle

#pragma once
// How long an administration connection may take: a whole request header must arrive within
// 10 s of its first byte being awaited (a browser sends it at once; a peer that drips it a byte at
// a time must not hold its slot for long), a kept-alive connection may sit idle 60 s before its
// next request, and each body must arrive within 60 s; past any of them the connection is closed
// without a reply. A streamed reply (server-sent events) runs as long as it has pieces to send,
// ended only by the admin stop, but each piece must be taken by the reader within 30 s, as a
// WebSocket whose reader makes no progress is closed: else a stalled reader keeps its slot for
// good. Tests pass shorter times.

#include <chrono>

namespace korvane::admin_lifecycle {

struct AdminConnectionTimes {
  std::chrono::milliseconds header{std::chrono::seconds(10)};
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  std::chrono::milliseconds body{std::chrono::seconds(60)};
  std::chrono::milliseconds stream_write{std::chrono::seconds(30)};
};

}  // namespace korvane::admin_lifecycle

#pragma once
// Writing one buffer to a link connection while staying responsive: the write that first takes
// what the connection takes at once and then waits for it, raced against the session's state
// signal (the link was displaced or closed), the overflow watch of its queued bytes and a limit
// on how long one write may wait. Every wake-up looks at the state signal first, then at the
// overflow watch.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "bytes.hpp"
#include "links/sessions/egress/link_egress_stream.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

// How long one write may wait for a peer that stopped reading before the link is given up.
inline constexpr std::chrono::seconds kLinkWriteWaitLimit{120};

// A write that takes nothing while waiting.
std::error_code link_write_zero_error();

// Adds to a byte counter of the links (none: nothing), saturating at the largest value.
void add_link_bytes(std::atomic<std::uint64_t>* counter, std::uint64_t bytes);

struct LinkWriteStep {
  LinkEgressStream* stream = nullptr;
  protocol::Bytes buffer;
  std::size_t offset = 0;                           // bytes of the buffer written so far
  std::atomic<std::uint8_t>* in_progress = nullptr;  // 1 while the write waits for the connection
  std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes;  // optional: bytes written on the link
};

// What stops a write besides its end: the state signal (a change, or every sender gone), the
// overflow watch (a change) and the wait limit.
struct LinkWriteWatches {
  rt::watch::Receiver<void>* stop = nullptr;
  rt::watch::Receiver<void>* overflow = nullptr;
  std::chrono::nanoseconds wait_limit = kLinkWriteWaitLimit;
};

enum class LinkWriteEnd : std::uint8_t {
  Written,
  Stopped,       // the state signal came first; the rest of the buffer is dropped
  Failed,        // the connection reported an error (or took nothing while waiting)
  Backpressure,  // the queued bytes passed their cap, or the write waited past its limit
};
struct LinkWriteOutcome {
  LinkWriteEnd end = LinkWriteEnd::Written;
  std::error_code error;  // Failed only
};

// Writes the whole buffer. Written: the in-progress mark is cleared when every byte went at
// once (it stays set after a write that had to wait), and the buffer's length is added to the
// sent-bytes counter, saturating. Any other end counts nothing.
rt::Awaitable<LinkWriteOutcome> write_link_batch_or_stop(LinkWriteStep& step, LinkWriteWatches watches);

}  // namespace korvane::server_link

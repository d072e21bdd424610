#pragma once
// The output of one initial synchronisation: the frames this server tells a new peer before the
// link carries live traffic, written straight to the connection (the link writer starts only
// after the synchronisation), each write bounded by the one deadline of the run. The output
// keeps the running byte total against its budget, and on a compressing link packs the frames
// into 8016 containers of at most 4091 bytes of inner frames, flushed only when the next frame
// does not fit. Owned by the link task that runs the synchronisation; not shared.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "links/sessions/egress/link_egress_stream.hpp"
#include "links/transport/compressed_link_batches.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

using LinkSyncClock = std::chrono::steady_clock;

struct LinkSyncOutputParts {
  LinkEgressStream* stream = nullptr;  // outlives the output
  // The run's deadline; none when the time limit was too large to add to the current time,
  // and then every write fails at once.
  std::optional<LinkSyncClock::time_point> deadline;
  std::uint64_t byte_budget = 0;  // the most bytes of frames the run may hand over
  std::size_t max_payload = 0;    // of a container
  bool compress = false;
  rt::watch::Receiver<bool> stop;  // true once the server or the session is stopping
  std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes;  // optional: bytes written on links
};

class LinkSyncOutput {
 public:
  explicit LinkSyncOutput(LinkSyncOutputParts parts);
  ~LinkSyncOutput();
  LinkSyncOutput(const LinkSyncOutput&) = delete;
  LinkSyncOutput& operator=(const LinkSyncOutput&) = delete;

  // Bytes of frames taken so far (a frame in the pending batch counts).
  std::uint64_t running_total() const { return total_; }
  // Bytes of inner frames waiting for their container; always below 4092.
  std::size_t pending_batch() const { return batch_.size(); }

 private:
  friend rt::Awaitable<bool> queue_link_sync_frame(LinkSyncOutput& output, std::string_view frame);
  friend rt::Awaitable<bool> flush_link_sync_batch(LinkSyncOutput& output);

  LinkSyncOutputParts parts_;
  std::uint64_t total_ = 0;
  std::string batch_;  // may hold credentials: wiped whenever it is emptied
  server_link_transport::CompressedLinkBatchWriter compressor_;
};

// Hands one whole frame (header included) to the output: false, with the total unchanged, when
// it would pass the byte budget (or overflow it), the stop flag is set, a compressing link is
// handed a frame of 4092 bytes or more, or the write or the flush it needed failed. The frame
// must stay alive until the call finishes; every copy made of it is wiped.
[[nodiscard]] rt::Awaitable<bool> queue_link_sync_frame(LinkSyncOutput& output, std::string_view frame);

// Writes the pending batch as one container; true at once when nothing is pending. A batch that
// cannot be packed within the payload limit, or whose write fails, stays pending.
[[nodiscard]] rt::Awaitable<bool> flush_link_sync_batch(LinkSyncOutput& output);

// Writes the whole buffer by the deadline (none: fails at once); false when the deadline
// passed first or the connection failed. Written bytes count into `sent_bytes` when given.
[[nodiscard]] rt::Awaitable<bool> send_link_frame_with_deadline(
    LinkEgressStream& stream, protocol::Bytes frame, std::optional<LinkSyncClock::time_point> deadline,
    std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes = nullptr);

}  // namespace korvane::server_link

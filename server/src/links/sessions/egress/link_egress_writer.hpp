#pragma once
// The one writer of a running link: it takes what the rest of the server queued for the peer,
// checks that each message still belongs to the live synchronized session, frames it (header
// words big-endian on links that ask for it), packs consecutive frames into compressed
// containers of at most 4091 bytes on a compressing link, or the frames already waiting into
// one write of at most 64 KiB on another (the same bytes, fewer writes: a search's results or
// a channel's lines come in runs), and writes in queue order. Requests
// get one write that never waits and a one-byte status. The writer ends at the first step that
// does not go on: the session was superseded, something failed, or the peer stopped reading
// (the queued bytes passed their cap, or one write waited past its limit).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "links/runtime/link_state.hpp"
#include "links/sessions/egress/link_egress_stream.hpp"
#include "links/sessions/egress/link_write_step.hpp"
#include "links/transport/compressed_link_batches.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

// The byte a request's reply carries.
enum class RequestWriteStatus : std::uint8_t {
  Written = 0,
  NotTaken = 1,    // the connection could not take the whole frame at once
  Superseded = 2,  // not for the live synchronized session
  Failed = 3,      // not encodable or compressible, or the connection reported an error
};

enum class LinkEgressStep : std::uint8_t { Continue = 0, Superseded = 1, Failed = 2 };

// How the writer ended, for the link task's line: backpressure is the peer that stopped reading.
enum class LinkEgressEnd : std::uint8_t { Ended, Backpressure };

inline constexpr std::string_view kLinkEgressBackpressure =
    "KORVANE_SERVER_LINK_DEGRADED error_id=egress-backpressure host=";
// The most one write of a link without compression joins of the frames already waiting; a
// single larger frame goes alone.
inline constexpr std::size_t kPlainLinkWriteLimit = 65536;

// The line the link task writes when its writer ended so (with its line feed); none otherwise.
std::optional<std::string> link_egress_end_line(LinkEgressEnd end, std::string_view host);

struct LinkEgressWriterParts {
  std::unique_ptr<LinkEgressStream> stream;
  LinkOutboundReceiver queue;
  std::shared_ptr<LinkSessionControlLock> control;
  rt::watch::Receiver<void> state_signal;  // subscribed when the session was prepared
  std::shared_ptr<LinkEgress> egress;
  std::uint64_t max_frame_length = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes;  // optional
  bool big_endian_header = false;
  bool compress = false;
  std::chrono::nanoseconds write_wait_limit = kLinkWriteWaitLimit;
};

class LinkEgressWriter {
 public:
  explicit LinkEgressWriter(LinkEgressWriterParts parts);
  LinkEgressWriter(const LinkEgressWriter&) = delete;
  LinkEgressWriter& operator=(const LinkEgressWriter&) = delete;

  // One message, or one container of them, written.
  rt::Awaitable<LinkEgressStep> step();
  // True once a step failed because the peer stopped reading.
  bool ended_by_backpressure() const { return backpressure_; }
  // Batching and compression: both the setting and big-endian headers.
  bool compressing() const { return parts_.compress && parts_.big_endian_header; }

 private:
  rt::Awaitable<LinkEgressStep> step_body();
  rt::Awaitable<LinkEgressStep> write_batch(std::string batch);
  std::optional<LinkOutboundMessage> take_waiting();
  rt::Awaitable<bool> is_current(const LinkOutboundMessage& message);
  // Appends the message's frame, header in the link's byte order; false when it cannot be
  // encoded within the frame limit (nothing appended then).
  bool append_encoded(std::string& out, const LinkOutboundMessage& message) const;
  LinkEgressStep write_request(LinkOutboundMessage& message, protocol::Bytes frame);
  rt::Awaitable<LinkEgressStep> write_watched(protocol::Bytes bytes);
  void set_in_flight(std::optional<LinkClock::time_point> at);

  LinkEgressWriterParts parts_;
  std::optional<LinkOutboundMessage> carry_over_;
  rt::watch::Receiver<void> overflow_;
  server_link_transport::CompressedLinkBatchWriter compressor_;
  std::uint64_t step_bytes_ = 0;  // queued bytes of the messages this step took
  bool backpressure_ = false;
};

// Steps until one does not go on. Dropping the writer closes the queue and drops a carried-over
// message (a request's waiter then sees its reply channel closed).
rt::Awaitable<LinkEgressEnd> run_link_egress_writer(LinkEgressWriter& writer);

}  // namespace korvane::server_link

#include "links/sessions/egress/link_egress_writer.hpp"

#include <cstring>
#include <expected>
#include <string>
#include <utility>

#include "frame.hpp"
#include "links/transport/link_handshake.hpp"

namespace korvane::server_link {

namespace {

void answer_request(LinkOutboundMessage& message, RequestWriteStatus status) {
  if (!message.reply) return;
  const char byte = static_cast<char>(status);
  (void)std::move(*message.reply).send(protocol::Bytes::copy_of(std::string_view(&byte, 1)));
  message.reply.reset();
}

}  // namespace

LinkEgressWriter::LinkEgressWriter(LinkEgressWriterParts parts)
    : parts_(std::move(parts)), overflow_(parts_.egress->overflow_watch) {}

void LinkEgressWriter::set_in_flight(std::optional<LinkClock::time_point> at) {
  (void)parts_.egress->in_flight.with([&](std::optional<LinkClock::time_point>& held) { held = at; });
}

std::optional<LinkOutboundMessage> LinkEgressWriter::take_waiting() {
  auto taken = parts_.queue.try_recv();
  if (!taken) return std::nullopt;
  step_bytes_ += taken->frame.payload.size();
  return std::move(*taken);
}

rt::Awaitable<bool> LinkEgressWriter::is_current(const LinkOutboundMessage& message) {
  const auto guard = co_await parts_.control->read();
  co_return guard->generation == message.generation && guard->state == LinkSessionState::Synchronized;
}

bool LinkEgressWriter::append_encoded(std::string& out, const LinkOutboundMessage& message) const {
  const auto payload = message.frame.payload.view();
  const std::size_t at = out.size();
  out.resize(at + protocol::kFrameHeaderSize);
  if (!protocol::write_frame_header(out.data() + at, message.frame.type, payload.size(),
                                    static_cast<std::size_t>(parts_.max_frame_length))) {
    out.resize(at);
    return false;
  }
  if (parts_.big_endian_header) {
    std::swap(out[at], out[at + 1]);
    std::swap(out[at + 2], out[at + 3]);
  }
  out.append(payload);
  return true;
}

LinkEgressStep LinkEgressWriter::write_request(LinkOutboundMessage& message, protocol::Bytes frame) {
  if (compressing()) {
    auto container = compressor_.compress(frame.view(), static_cast<std::size_t>(parts_.max_frame_length));
    if (!container) {
      answer_request(message, RequestWriteStatus::Failed);
      return LinkEgressStep::Failed;
    }
    frame = std::move(*container);
  }
  const auto at_once = parts_.stream->write_at_once(frame.view());
  if (!at_once.error && at_once.taken == frame.size()) {
    answer_request(message, RequestWriteStatus::Written);
    return LinkEgressStep::Continue;
  }
  const bool not_taken = !at_once.error || at_once.would_block;
  answer_request(message, not_taken ? RequestWriteStatus::NotTaken : RequestWriteStatus::Failed);
  return LinkEgressStep::Failed;
}

rt::Awaitable<LinkEgressStep> LinkEgressWriter::write_watched(protocol::Bytes bytes) {
  LinkWriteStep write{parts_.stream.get(), std::move(bytes), 0, &parts_.egress->blocked, parts_.sent_bytes};
  const auto outcome = co_await write_link_batch_or_stop(
      write, LinkWriteWatches{&parts_.state_signal, &overflow_, parts_.write_wait_limit});
  switch (outcome.end) {
    case LinkWriteEnd::Written: co_return LinkEgressStep::Continue;
    case LinkWriteEnd::Stopped: co_return LinkEgressStep::Superseded;
    case LinkWriteEnd::Backpressure: backpressure_ = true; break;
    case LinkWriteEnd::Failed: break;
  }
  co_return LinkEgressStep::Failed;
}

rt::Awaitable<LinkEgressStep> LinkEgressWriter::write_batch(std::string batch) {
  // Whatever else waits joins the container, or the one write of a link without compression,
  // until the next frame would not fit.
  const std::size_t limit =
      compressing() ? server_link_transport::kCompressedLinkBatchLimit : kPlainLinkWriteLimit;
  for (;;) {
    auto next = take_waiting();
    if (!next) break;
    const auto size = next->frame.payload.size();
    if (next->kind == LinkOutboundKind::Request) {
      step_bytes_ -= size;
      carry_over_ = std::move(next);
      break;
    }
    if (!co_await is_current(*next)) co_return LinkEgressStep::Superseded;
    const std::size_t before = batch.size();
    if (!append_encoded(batch, *next)) {
      step_bytes_ -= size;
      carry_over_ = std::move(next);  // it fails again, first in the next step
      break;
    }
    if (batch.size() > limit) {
      batch.resize(before);
      step_bytes_ -= size;
      carry_over_ = std::move(next);
      break;
    }
  }
  if (!compressing()) co_return co_await write_watched(protocol::Bytes::from_string(std::move(batch)));
  auto container = compressor_.compress(batch, static_cast<std::size_t>(parts_.max_frame_length));
  if (!container) co_return LinkEgressStep::Failed;
  co_return co_await write_watched(std::move(*container));
}

rt::Awaitable<LinkEgressStep> LinkEgressWriter::step_body() {
  std::optional<LinkOutboundMessage> taken = std::exchange(carry_over_, std::nullopt);
  if (taken) {
    step_bytes_ += taken->frame.payload.size();
  } else {
    auto waiting = parts_.queue.try_recv();
    if (waiting) {
      taken = std::move(*waiting);
    } else if (waiting.error() == rt::TryRecvError::Closed) {
      co_return LinkEgressStep::Failed;
    } else {
      set_in_flight(std::nullopt);
      taken = co_await parts_.queue.recv();
      if (!taken) co_return LinkEgressStep::Failed;
    }
    step_bytes_ += taken->frame.payload.size();
  }
  LinkOutboundMessage& message = *taken;
  set_in_flight(message.enqueued_at);
  const bool request = message.kind == LinkOutboundKind::Request;
  if (!request) parts_.egress->pending.store(1);

  if (!co_await is_current(message)) {
    answer_request(message, RequestWriteStatus::Superseded);
    co_return LinkEgressStep::Superseded;
  }
  std::string frame;
  if (!append_encoded(frame, message)) {
    answer_request(message, RequestWriteStatus::Failed);
    co_return LinkEgressStep::Failed;
  }
  if (request) co_return write_request(message, protocol::Bytes::from_string(std::move(frame)));
  if (compressing() && frame.size() > server_link_transport::kCompressedLinkBatchLimit) {
    co_return LinkEgressStep::Failed;
  }
  co_return co_await write_batch(std::move(frame));
}

rt::Awaitable<LinkEgressStep> LinkEgressWriter::step() {
  step_bytes_ = 0;
  const auto result = co_await step_body();
  parts_.egress->subtract_written(step_bytes_);
  step_bytes_ = 0;
  // Frames carried over are held, not yet written: senders of requests keep waiting for them.
  parts_.egress->pending.store(result == LinkEgressStep::Continue && carry_over_ ? 1 : 0);
  co_return result;
}

std::optional<std::string> link_egress_end_line(LinkEgressEnd end, std::string_view host) {
  if (end != LinkEgressEnd::Backpressure) return std::nullopt;
  std::string line(kLinkEgressBackpressure);
  line.append(server_link_transport::link_log_text(host));
  line.push_back('\n');
  return line;
}

rt::Awaitable<LinkEgressEnd> run_link_egress_writer(LinkEgressWriter& writer) {
  for (;;) {
    const auto step = co_await writer.step();
    if (step != LinkEgressStep::Continue) break;
  }
  co_return writer.ended_by_backpressure() ? LinkEgressEnd::Backpressure : LinkEgressEnd::Ended;
}

}  // namespace korvane::server_link

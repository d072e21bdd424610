#include "network/client_session/outbound/outbound_path.hpp"

#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "protocol/ncp_compression/frame_compression.hpp"
#include "network/client_session/connection/connection_context.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace sr = session_registry;
using Kind = SessionExitReason::Kind;
using sr::EgressMessage;

namespace {

std::uint64_t outbound_add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The bytes a message holds in the backlog: its chunks' lengths.
std::uint64_t outbound_backlog_size(const EgressMessage& message) {
  std::uint64_t size = 0;
  for (const auto& chunk : message.frames) size = outbound_add_saturating(size, chunk.size());
  return size;
}

// The completion of the write in flight, filled by its handler; a select that ends on another
// branch leaves it for the wait that follows the cancel.
struct OutboundWriteSlot {
  std::mutex mutex;
  std::optional<std::error_code> done;
  std::weak_ptr<rt::detail::Waker> waker;
};

// The write's end when it already came (a run the stream wrote at once).
std::optional<std::error_code> completed_at_once(OutboundWriteSlot& slot) {
  std::lock_guard lock{slot.mutex};
  return slot.done;
}

class OutboundWriteDoneBranch {
 public:
  using Output = std::error_code;
  explicit OutboundWriteDoneBranch(std::shared_ptr<OutboundWriteSlot> slot) : slot_(std::move(slot)) {}
  OutboundWriteDoneBranch(OutboundWriteDoneBranch&&) noexcept = default;
  OutboundWriteDoneBranch& operator=(OutboundWriteDoneBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx) {
    std::lock_guard lock{slot_->mutex};
    if (slot_->done) return *slot_->done;
    slot_->waker = cx.waker();
    return std::nullopt;
  }

 private:
  std::shared_ptr<OutboundWriteSlot> slot_;
};

// A change of an optional watch: never ready without one; ready on a change or when every
// sender is gone.
class OutboundSignalBranch {
 public:
  using Output = std::monostate;
  explicit OutboundSignalBranch(rt::watch::Receiver<bool>* receiver) {
    if (receiver) inner_.emplace(receiver->changed_branch());
  }
  OutboundSignalBranch(OutboundSignalBranch&&) noexcept = default;
  OutboundSignalBranch& operator=(OutboundSignalBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx) {
    if (!inner_ || !inner_->poll(cx)) return std::nullopt;
    return std::monostate{};
  }

 private:
  std::optional<rt::watch::Receiver<bool>::ChangedBranch> inner_;
};

// The type of the last frame when the run is whole frames and nothing else.
std::optional<std::uint16_t> outbound_last_frame_type(std::string_view run) {
  std::optional<std::uint16_t> last;
  while (auto frame = ncp_compression::next_frame_in_bytes(run)) last = frame->type;
  if (!run.empty()) return std::nullopt;
  return last;
}

}  // namespace

OutboundStream::AtOnce OutboundStream::write_parts_at_once(std::span<const protocol::Bytes> parts) {
  AtOnce done;
  for (const auto& part : parts) {
    const auto at_once = write_at_once(part.view());
    done.taken += at_once.taken;
    if (at_once.error) {
      done.error = at_once.error;
      break;
    }
    if (at_once.taken < part.size()) break;
  }
  return done;
}

SessionExitReason write_failure_reason(std::error_code error) {
  if (error == std::errc::connection_reset || error == std::errc::connection_aborted ||
      error == std::errc::broken_pipe) {
    return SessionExitReason::of(Kind::PeerClosed);
  }
  return SessionExitReason::of(Kind::Io);
}

OutboundPath::OutboundPath(sr::EgressReceiver egress, rt::watch::Sender<bool> backpressure,
                           std::optional<rt::watch::Receiver<bool>> shutdown, std::uint64_t byte_limit)
    : egress_(std::move(egress)),
      backpressure_(std::move(backpressure)),
      shutdown_(std::move(shutdown)),
      byte_limit_(byte_limit) {}

std::optional<protocol::Bytes> OutboundPath::prepare_run(protocol::Bytes run) {
  if (auto rebuilt = drop_oversize_frames(run)) run = std::move(*rebuilt);
  if (run.empty()) return std::nullopt;
  if (compression) {
    if (auto packed = ncp_compression::compress_outgoing_frames(run.view(), container_limit, compression_minimum)) {
      run = std::move(*packed);
    }
  }
  return run;
}

StepResult OutboundPath::write_failed(std::error_code error) {
  auto reason = write_failure_reason(error);
  if (reason.kind != Kind::PeerClosed || !outlives_peer) return reason;
  peer_gone_ = true;
  return std::nullopt;
}

rt::Awaitable<StepResult> OutboundPath::write_outbound_bytes(protocol::Bytes run,
                                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  hold_writer();
  if (dropping_writes()) co_return std::nullopt;
  if (lent_tail_waiting()) {
    if (auto ended = co_await write_lent_tail()) co_return ended;
  }
  auto prepared = prepare_run(std::move(run));
  if (!prepared) co_return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  auto result = co_await run_write(*prepared, nullptr, deadline);
  log_slow_write(prepared->view(), std::chrono::steady_clock::now() - started);
  co_return result;
}

void OutboundPath::finish_written(const protocol::Bytes& run) {
  if (transmitted_bytes) add_saturating(*transmitted_bytes, run.size());
  note_written(run.view());
}

rt::Awaitable<StepResult> OutboundPath::run_write(const protocol::Bytes& run, const protocol::Bytes* whole,
                                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto slot = std::make_shared<OutboundWriteSlot>();
  stream->start_write(run, [slot](std::error_code error) {
    std::shared_ptr<rt::detail::Waker> waker;
    {
      std::lock_guard lock{slot->mutex};
      slot->done = error;
      waker = slot->waker.lock();
    }
    if (waker) waker->wake();
  });

  // A run the connection took whole at once is done before any wait. The wait below would then
  // find the write's end first unless the shutdown or the stop signal is already due, which it
  // polls before it: only then is the wait needed, to give the same answer.
  if (const auto done = completed_at_once(*slot); done && !signal_due_reason()) {
    if (*done) co_return write_failed(*done);
    finish_written(whole ? *whole : run);
    co_return std::nullopt;
  }

  StepResult ended;
  using Deadline = rt::OptionalBranch<rt::SleepBranch>;
  for (;;) {
    // The deadline comes after the write's end, so a write that is done by the first poll never
    // sets its timer.
    auto woke = co_await rt::select_biased(OutboundSignalBranch(shutdown_ ? &*shutdown_ : nullptr),
                                           OutboundSignalBranch(&egress_.stop_signal()), OutboundWriteDoneBranch(slot),
                                           deadline ? Deadline(rt::sleep_until_branch(*deadline)) : Deadline(),
                                           egress_branch());
    if (woke.index() == 0) {
      ended = SessionExitReason::of(Kind::Shutdown);
    } else if (woke.index() == 1) {
      ended = SessionExitReason::of(Kind::Backpressure);
    } else if (woke.index() == 2) {
      const auto error = std::get<2>(woke);
      if (error) co_return write_failed(error);
      finish_written(whole ? *whole : run);
      co_return std::nullopt;
    } else if (woke.index() == 3) {
      ended = SessionExitReason::of(Kind::LoginTimeout);
    } else {
      ended = push_outbound_batch(std::move(std::get<4>(woke)));
      if (!ended) continue;
    }
    break;
  }
  // The run is abandoned: stop the write and wait until the stream has let go of it.
  stream->cancel_write();
  [[maybe_unused]] auto stopped = co_await rt::wait(OutboundWriteDoneBranch(slot));
  co_return ended;
}

StepResult OutboundPath::signal_due_reason() {
  const auto due = [](const rt::watch::Receiver<bool>& receiver) {
    return receiver.has_changed() != std::expected<bool, rt::RecvError>(false);
  };
  if (shutdown_ && due(*shutdown_)) return SessionExitReason::of(Kind::Shutdown);
  if (due(egress_.stop_signal())) return SessionExitReason::of(Kind::Backpressure);
  return std::nullopt;
}

void OutboundPath::note_written(std::string_view run) {
  std::optional<ncp_compression::FrameInBytes> last;
  while (auto frame = ncp_compression::next_frame_in_bytes(run)) last = frame;
  if (last) last_written_ = WrittenFrame{last->type, last->payload.size(), std::chrono::steady_clock::now()};
}

void OutboundPath::log_slow_write(std::string_view run, std::chrono::steady_clock::duration waited) {
  if (waited < slow_write_threshold || slow_write_logged_) return;
  slow_write_logged_ = true;
  const auto type = outbound_last_frame_type(run);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  write_session_line(write_line, fmt::format("KORVANE_SLOW_WRITE {} message_type={} waited_ms={}", context_text(),
                                             type ? fmt::to_string(*type) : std::string("-"), millis));
}

StepResult OutboundPath::push_outbound_batch(std::optional<EgressMessage> message) {
  if (!message) return SessionExitReason::of(Kind::Io);
  if (message->kind == EgressMessage::Kind::Shutdown) return SessionExitReason::of(Kind::Shutdown);
  if (!backlog_has_room()) return SessionExitReason::of(Kind::Backpressure);
  const auto size = outbound_backlog_size(*message);
  queued_bytes_ = outbound_add_saturating(queued_bytes_, size);
  backlog_.push_back(Parked{std::move(*message), size});
  return std::nullopt;
}

rt::Awaitable<StepResult> OutboundPath::drain_outbound_backlog() {
  while (!backlog_.empty()) {
    auto parked = std::move(backlog_.front());
    backlog_.pop_front();
    queued_bytes_ = parked.size > queued_bytes_ ? 0 : queued_bytes_ - parked.size;
    if (auto ended = co_await deliver_egress_message(std::move(parked.message))) co_return ended;
  }
  co_return std::nullopt;
}

rt::Awaitable<StepResult> OutboundPath::write_chunks(const std::vector<protocol::Bytes>& chunks) {
  for (const auto& chunk : chunks) {
    if (auto ended = co_await write_outbound_bytes(chunk)) co_return ended;
  }
  co_return std::nullopt;
}

std::optional<EgressMessage> OutboundPath::take_waiting_message() {
  if (!backlog_.empty()) {
    auto parked = std::move(backlog_.front());
    backlog_.pop_front();
    queued_bytes_ = parked.size > queued_bytes_ ? 0 : queued_bytes_ - parked.size;
    return std::move(parked.message);
  }
  auto [state, message] = try_recv_egress();
  return std::move(message);
}

rt::Awaitable<StepResult> OutboundPath::write_frames_and_waiting(std::vector<protocol::Bytes> frames) {
  // Senders queue a whole read's worth of messages for one recipient in a turn of theirs (two
  // senders flooding one reader, a channel's members all talking). A session that wrote one
  // message per turn, each with a write of its own, fell behind them by the cost of a system
  // call per message and filled its queue's byte budget while its client read everything at
  // once; the full queue then ended it with Backpressure. So one write takes the message with
  // the plain frames waiting behind it, older ones first (the backlog before the queue), up to
  // the container limit's bytes and kGatherParts frames; a message of another kind ends the
  // gathering and follows the write. On a plain socket the frames go in one gather write as they
  // are, shared with the other recipients, rather than copied into a run of their own.
  std::size_t next = 0;
  bool gathering = true;
  std::optional<EgressMessage> after;
  const auto next_chunk = [&]() -> std::optional<protocol::Bytes> {
    while (next == frames.size()) {
      if (!gathering) return std::nullopt;
      auto waiting = take_waiting_message();
      if (!waiting) return std::nullopt;
      if (waiting->kind != EgressMessage::Kind::Frames) {
        after = std::move(waiting);
        gathering = false;
        return std::nullopt;
      }
      frames = std::move(waiting->frames);
      next = 0;
    }
    return std::move(frames[next++]);
  };
  while (auto first = next_chunk()) {
    auto parts = std::exchange(gathered_, {});
    std::size_t bytes = first->size();
    parts.push_back(std::move(*first));
    while (bytes < container_limit && parts.size() < kGatherParts) {
      auto more = next_chunk();
      if (!more) break;
      bytes += more->size();
      parts.push_back(std::move(*more));
    }
    // What arrives meanwhile waits for the session's next turn, so that its input is read too.
    gathering = false;
    auto ended = co_await write_gathered(parts);
    parts.clear();
    if (parts.capacity() <= kKeptGatherParts) gathered_ = std::move(parts);
    if (ended) co_return ended;
  }
  if (after) co_return co_await deliver_egress_message(std::move(after));
  co_return std::nullopt;
}

rt::Awaitable<StepResult> OutboundPath::write_gathered(std::vector<protocol::Bytes>& parts) {
  const auto joined = [&parts] {
    std::string run;
    for (const auto& part : parts) run.append(part.view());
    parts.clear();
    return protocol::Bytes::from_string(std::move(run));
  };
  if (compression || !stream || !stream->writes_at_once()) {
    // Compression packs the run as one, and a stream that cannot write at once takes one run.
    auto run = parts.size() == 1 ? std::move(parts.front()) : joined();
    parts.clear();
    co_return co_await write_outbound_bytes(std::move(run));
  }
  hold_writer();
  if (dropping_writes()) {
    parts.clear();
    co_return std::nullopt;
  }
  if (lent_tail_waiting()) {
    if (auto ended = co_await write_lent_tail()) co_return ended;
  }
  std::uint64_t total = 0;
  std::size_t kept = 0;
  for (auto& part : parts) {
    if (auto rebuilt = drop_oversize_frames(part)) part = std::move(*rebuilt);
    if (part.empty()) continue;
    total += part.size();
    if (&parts[kept] != &part) parts[kept] = std::move(part);
    ++kept;
  }
  parts.resize(kept);
  if (parts.empty()) co_return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  const auto at_once = stream->write_parts_at_once(parts);
  if (at_once.error) {
    parts.clear();
    co_return write_failed(at_once.error);
  }
  if (at_once.taken == total) {
    if (transmitted_bytes) add_saturating(*transmitted_bytes, total);
    note_written(parts.back().view());
    parts.clear();
    co_return signal_due_reason();
  }
  // The connection took only part: the rest is joined and waits for it like any run.
  const auto whole = joined();
  auto result = co_await run_write(whole.slice(at_once.taken), &whole);
  log_slow_write(whole.view(), std::chrono::steady_clock::now() - started);
  co_return result;
}

bool OutboundPath::is_for_this_session(const EgressMessage& message) const {
  if (!identity || !identity->open_flag || !message.target) return false;
  const auto& target = *message.target;
  return target.id == identity->handle.id && target.generation == identity->handle.generation &&
         target.session_open.get() == identity->open_flag.get();
}

rt::Awaitable<StepResult> OutboundPath::deliver_egress_message(std::optional<EgressMessage> message) {
  hold_writer();
  if (lent_tail_waiting()) {
    if (auto ended = co_await write_lent_tail()) co_return ended;
  }
  if (!message) co_return SessionExitReason::of(Kind::Io);
  switch (message->kind) {
    case EgressMessage::Kind::Shutdown: co_return SessionExitReason::of(Kind::Shutdown);
    case EgressMessage::Kind::Frames: co_return co_await write_frames_and_waiting(std::move(message->frames));
    case EgressMessage::Kind::FramesThenClose:
    case EgressMessage::Kind::FramesForSession: {
      const bool closes = message->kind == EgressMessage::Kind::FramesThenClose;
      if (!is_for_this_session(*message)) {
        // Meant for an older registration of this session: its close no longer applies.
        if (closes && clear_termination_mark) clear_termination_mark();
        co_return std::nullopt;
      }
      if (!identity->open_flag->load(std::memory_order_acquire)) {
        if (backpressure_.receiver_count() > 0) backpressure_.send(true);
        co_return SessionExitReason::of(Kind::Backpressure);
      }
      if (auto ended = co_await write_chunks(message->frames)) co_return ended;
      if (closes) co_return SessionExitReason::of(Kind::Shutdown);
      co_return std::nullopt;
    }
    case EgressMessage::Kind::ShareSettleRequest:
      if (message->completion) barriers_.push_back(std::move(*message->completion));
      co_return std::nullopt;
    case EgressMessage::Kind::Probe: {
      const std::uint64_t mark = unread_input_bytes ? unread_input_bytes() : 0;
      if (auto ended = co_await write_chunks(message->frames)) co_return ended;
      if (message->completion) probes_.push_back(ProbeWait{std::move(*message->completion), mark});
      co_return std::nullopt;
    }
  }
  co_return std::nullopt;
}

rt::Awaitable<StepResult> OutboundPath::deliver_after_backlog(std::optional<EgressMessage> message) {
  if (auto ended = co_await drain_outbound_backlog()) co_return ended;
  co_return co_await deliver_egress_message(std::move(message));
}

rt::Awaitable<StepResult> OutboundPath::flush_outbound() {
  if (auto ended = co_await drain_outbound_backlog()) co_return ended;
  for (;;) {
    auto [state, message] = try_recv_egress();
    if (state == EgressPoll::Empty) co_return std::nullopt;
    if (state == EgressPoll::Closed) co_return SessionExitReason::of(Kind::Io);
    if (auto ended = co_await deliver_after_backlog(std::move(message))) co_return ended;
  }
}

std::pair<EgressPoll, std::optional<EgressMessage>> OutboundPath::try_recv_egress() {
  hold_writer();
  auto taken = egress_.try_receive();
  if (taken) return {EgressPoll::Message, std::move(*taken)};
  return {taken.error() == rt::TryRecvError::Closed ? EgressPoll::Closed : EgressPoll::Empty, std::nullopt};
}

std::optional<protocol::Bytes> OutboundPath::drop_oversize_frames(protocol::Bytes run) {
  std::string_view cursor = run.view();
  bool oversize = false;
  while (auto frame = ncp_compression::next_frame_in_bytes(cursor)) {
    if (frame->payload.size() > container_limit) oversize = true;
  }
  const std::size_t tail = cursor.size();
  const auto log_tail = [&] {
    if (tail != 0) {
      write_session_line(write_line, fmt::format("KORVANE_FRAME_UNPARSED_TAIL {} bytes={}", context_text(), tail));
    }
  };
  if (!oversize) {
    log_tail();
    return std::nullopt;
  }
  std::string kept;
  cursor = run.view();
  while (auto frame = ncp_compression::next_frame_in_bytes(cursor)) {
    if (frame->payload.size() <= container_limit) {
      kept.append(frame->frame);
      continue;
    }
    if (!oversize_logged_) oversize_logged_ = std::make_unique<std::bitset<65536>>();
    if (!oversize_logged_->test(frame->type)) {
      oversize_logged_->set(frame->type);
      write_session_line(write_line, fmt::format("KORVANE_FRAME_OVERSIZE_DROPPED {} message_type={} payload_bytes={} limit={}",
                                                 context_text(), frame->type, frame->payload.size(), container_limit));
    }
  }
  log_tail();
  kept.append(cursor);
  return protocol::Bytes::from_string(std::move(kept));
}

protocol::Bytes OutboundPath::coalesce_result_chunks(protocol::Bytes first,
                                                     const std::function<std::optional<protocol::Bytes>()>& next) {
  if (first.size() >= container_limit) return first;
  std::string joined;
  while (auto more = next()) {
    if (joined.empty()) joined.assign(first.view());
    joined.append(more->view());
    if (joined.size() >= container_limit) break;
  }
  if (joined.empty()) return first;
  return protocol::Bytes::from_string(std::move(joined));
}

void OutboundPath::complete_barriers() {
  auto barriers = std::exchange(barriers_, {});
  for (auto& barrier : barriers) std::move(barrier).send();
}

void OutboundPath::charge_probes(std::uint64_t n) {
  std::vector<ProbeWait> waiting;
  for (auto& probe : probes_) {
    if (probe.mark < n) {
      std::move(probe.completion).send();
    } else {
      probe.mark -= n;
      waiting.push_back(std::move(probe));
    }
  }
  probes_ = std::move(waiting);
}

}  // namespace korvane::open_nap_session

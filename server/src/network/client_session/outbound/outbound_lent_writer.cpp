// The session's writer lent to the senders while the session waits idle: a sender writes a frame
// meant for the session from its own thread, and what the connection did not take at once is left
// for the session to write.
#include "network/client_session/outbound/outbound_path.hpp"

#include <thread>

#include "network/client_session/connection/connection_context.hpp"

namespace korvane::open_nap_session {

namespace sr = session_registry;
using sr::EgressMessage;

namespace {

// The writer's role, shared by the session and the senders it is lent to.
constexpr std::uint32_t kWriterHeld = 1;   // the session holds the writer (not lent)
constexpr std::uint32_t kWriterLent = 2;   // a sender is writing through it now
constexpr std::uint32_t kTailWaiting = 4;  // a sender's write left bytes for the session

}  // namespace

// What a sender's write left over: the failure, or the rest of the run the connection did not
// take at once and the frames not yet started.
struct LentTail {
  std::optional<std::error_code> failure;
  protocol::Bytes run;
  std::size_t taken = 0;
  std::vector<protocol::Bytes> rest;
};

// The role is taken from "nobody" only: a session that holds the writer, a sender already
// writing or a tail still waiting all refuse the sender, so two never write at once; a queued
// message (or a reserved slot) refuses it too, so a frame never overtakes one queued before it.
struct OutboundPath::LentWriter final : sr::EgressDirectWriter {
  std::atomic<std::uint32_t> state{kWriterHeld};
  OutboundPath* path = nullptr;  // set by each lease, read only by the sender holding the role
  // Written by the sender holding the role, read once it is back; made only when needed.
  std::unique_ptr<LentTail> tail;

  bool try_write_now(EgressMessage& message, const sr::UserEgress& egress, rt::mpsc::DeferredWakes& wakes) override {
    std::uint32_t nobody = 0;
    if (!state.compare_exchange_strong(nobody, kWriterLent)) return false;
    // The session sets kWriterHeld before it takes a message off the queue: seen empty here
    // with the flag still clear, nothing taken is waiting to be written either.
    if (egress.frame_sender.occupied_slots() != 0 || (state.load() & kWriterHeld) != 0) {
      state.fetch_and(~kWriterLent);
      return false;
    }
    const bool left = path->write_lent_frames(message.frames);
    if (left) state.fetch_or(kTailWaiting);
    state.fetch_and(~kWriterLent);
    // The session writes the rest once this wakes it (or at its next write, whichever is first).
    if (left) (void)sr::try_send_user_egress(egress, EgressMessage::plain_frames({}), wakes);
    return true;
  }
};

OutboundPath::IdleWriterLease::IdleWriterLease(OutboundPath& path) : path_(&path) {
  auto& lent = path.lent_;
  if (!lent || path.peer_gone_ || !path.backlog_.empty() || path.lent_tail_waiting()) return;
  lent->path = &path;
  path.lending_ = true;
  lent->state.fetch_and(~kWriterHeld);
}

OutboundPath::IdleWriterLease::~IdleWriterLease() {
  if (path_ != nullptr) path_->hold_writer();
}

std::shared_ptr<sr::EgressDirectWriter> OutboundPath::lend_to_senders() {
  if (!stream || !stream->writes_at_once()) return nullptr;
  if (!lent_) lent_ = std::make_shared<LentWriter>();
  return lent_;
}

void OutboundPath::hold_writer() {
  if (!lent_) return;
  lending_ = false;
  if ((lent_->state.fetch_or(kWriterHeld) & kWriterLent) == 0) return;
  while ((lent_->state.load() & kWriterLent) != 0) std::this_thread::yield();
}

bool OutboundPath::lent_tail_waiting() const { return lent_ && (lent_->state.load() & kTailWaiting) != 0; }

bool OutboundPath::dropping_writes() {
  if (!peer_gone_) return false;
  if (lent_tail_waiting()) {
    lent_->tail.reset();
    lent_->state.fetch_and(~kTailWaiting);
  }
  return true;
}

std::optional<OutboundPath::EgressTakeBranch::Output> OutboundPath::EgressTakeBranch::poll(rt::detail::PollContext& cx) {
  // A full backlog leaves the queue alone: what waits there is held by the queue's own budget.
  // Only the session's own writes make room, and the wait that polls this ends before them, so
  // no wake-up is needed.
  if (!path_->backlog_has_room()) return std::nullopt;
  if (!path_->lending_) return inner_.poll(cx);
  auto& state = path_->lent_->state;
  state.fetch_or(kWriterHeld);
  auto taken = inner_.poll(cx);
  if (taken) {
    path_->hold_writer();
  } else {
    state.fetch_and(~kWriterHeld);
  }
  return taken;
}

bool OutboundPath::write_lent_frames(std::vector<protocol::Bytes>& frames) {
  for (std::size_t n = 0; n < frames.size(); ++n) {
    auto run = prepare_run(std::move(frames[n]));
    if (!run) continue;
    const auto started = std::chrono::steady_clock::now();
    const auto at_once = stream->write_at_once(run->view());
    log_slow_write(run->view(), std::chrono::steady_clock::now() - started);
    if (!at_once.error && at_once.taken == run->size()) {
      finish_written(*run);
      continue;
    }
    lent_->tail = std::make_unique<LentTail>();
    auto& tail = *lent_->tail;
    if (at_once.error) tail.failure = at_once.error;
    tail.taken = at_once.taken;
    tail.run = std::move(*run);
    tail.rest.assign(std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(n + 1)),
                     std::make_move_iterator(frames.end()));
    return true;
  }
  return false;
}

rt::Awaitable<StepResult> OutboundPath::write_lent_tail() {
  const auto tail = std::move(lent_->tail);
  lent_->state.fetch_and(~kTailWaiting);
  if (tail->failure) co_return write_failed(*tail->failure);
  const auto rest = protocol::Bytes::from_string(std::string(tail->run.view().substr(tail->taken)));
  if (auto ended = co_await run_write(rest, &tail->run)) co_return ended;
  co_return co_await write_chunks(tail->rest);
}

}  // namespace korvane::open_nap_session

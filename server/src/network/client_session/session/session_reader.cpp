#include "network/client_session/session/session_reader.hpp"

#include <algorithm>
#include <utility>

namespace korvane::open_nap_session {

// The read's handler does nothing after this wake-up, so the session resumes as its
// continuation, on the thread that ran the handler, rather than waking another thread.
void SessionReadState::complete(boost::system::error_code error, std::size_t count) {
  std::shared_ptr<rt::detail::Waker> woken;
  {
    std::lock_guard lock{mutex};
    ready = ReadOutcome{error, count, false};
    pending = false;
    woken = waker.lock();
  }
  if (woken) woken->wake_as_continuation();
}

void SessionReadState::complete_readable() {
  std::shared_ptr<rt::detail::Waker> woken;
  {
    std::lock_guard lock{mutex};
    ready = ReadOutcome{.readable = true};
    pending = false;
    woken = waker.lock();
  }
  if (woken) woken->wake_as_continuation();
}

char* SessionReadState::reserve(std::size_t count) {
  if (capacity < count || !buffer) {
    buffer = std::make_unique_for_overwrite<char[]>(count);
    capacity = count;
  }
  return buffer.get();
}

SessionReader::SessionReader(std::size_t buffer_size) : state_(std::make_shared<SessionReadState>()) {
  state_->size = std::max<std::size_t>(buffer_size, 1);
}

void SessionReader::release_buffer() {
  std::lock_guard lock{state_->mutex};
  if (state_->pending || state_->ready) return;
  state_->buffer.reset();
  state_->capacity = 0;
}

bool SessionReader::in_flight() const {
  std::lock_guard lock{state_->mutex};
  return state_->pending || state_->ready.has_value();
}

std::optional<ReadOutcome> ReadBranch::poll(rt::detail::PollContext& cx) {
  if (mode_ == Mode::Immediate) return ReadOutcome{{}, 0, true};
  const std::size_t size = std::min(std::max<std::size_t>(limit_, 1), state_->size);
  bool readable = false;
  {
    std::lock_guard lock{state_->mutex};
    if (state_->ready) {
      ReadOutcome outcome = *std::exchange(state_->ready, std::nullopt);
      if (!outcome.readable) return outcome;
      readable = true;
    } else {
      if (mode_ == Mode::Disabled && !state_->pending) return std::nullopt;
      state_->waker = cx.waker();
      if (state_->pending) return std::nullopt;
      state_->pending = true;
    }
  }
  if (readable) {
    // No read is in flight: the bytes are taken here, on the session's task, which owns the
    // stream (a wait's handler never touches it).
    if (auto taken = stream_->take_readable(*state_, size)) return taken;
    std::lock_guard lock{state_->mutex};
    state_->waker = cx.waker();
    state_->pending = true;
  }
  stream_->start_read(state_, size);
  return std::nullopt;
}

std::optional<std::monostate> ReadSettledBranch::poll(rt::detail::PollContext& cx) {
  std::lock_guard lock{state_->mutex};
  if (!state_->pending) return std::monostate{};
  state_->waker = cx.waker();
  return std::nullopt;
}

}  // namespace korvane::open_nap_session

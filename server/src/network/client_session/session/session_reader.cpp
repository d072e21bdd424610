#include "network/client_session/session/session_reader.hpp"

#include <algorithm>
#include <utility>

namespace korvane::open_nap_session {

void SessionReadState::complete(boost::system::error_code error, std::size_t count) {
  std::shared_ptr<rt::detail::Waker> woken;
  {
    std::lock_guard lock{mutex};
    ready = ReadOutcome{error, count, false};
    pending = false;
    woken = waker.lock();
  }
  if (woken) woken->wake();
}

SessionReader::SessionReader(std::size_t buffer_size) : state_(std::make_shared<SessionReadState>()) {
  state_->size = std::max<std::size_t>(buffer_size, 1);
  state_->buffer = std::make_unique_for_overwrite<char[]>(state_->size);
}

bool SessionReader::in_flight() const {
  std::lock_guard lock{state_->mutex};
  return state_->pending || state_->ready.has_value();
}

std::optional<ReadOutcome> ReadBranch::poll(rt::detail::PollContext& cx) {
  if (mode_ == Mode::Immediate) return ReadOutcome{{}, 0, true};
  {
    std::lock_guard lock{state_->mutex};
    if (state_->ready) return std::exchange(state_->ready, std::nullopt);
    if (mode_ == Mode::Disabled && !state_->pending) return std::nullopt;
    state_->waker = cx.waker();
    if (state_->pending) return std::nullopt;
    state_->pending = true;
  }
  stream_->start_read(state_, std::min(std::max<std::size_t>(limit_, 1), state_->size));
  return std::nullopt;
}

std::optional<std::monostate> ReadSettledBranch::poll(rt::detail::PollContext& cx) {
  std::lock_guard lock{state_->mutex};
  if (!state_->pending) return std::monostate{};
  state_->waker = cx.waker();
  return std::nullopt;
}

}  // namespace korvane::open_nap_session

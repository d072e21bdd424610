#include "open_nap_session/client_session/session_reader.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/buffer.hpp>

namespace korvane::open_nap_session {

SessionReader::SessionReader(std::size_t buffer_size) : state_(std::make_shared<State>()) {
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
  const std::size_t size = std::min(std::max<std::size_t>(limit_, 1), state_->size);
  // The handler holds the state, so the buffer outlives a session that ends mid-read.
  stream_->async_read_some(boost::asio::buffer(state_->buffer.get(), size),
                           [state = state_](boost::system::error_code error, std::size_t count) {
                             std::shared_ptr<rt::detail::Waker> waker;
                             {
                               std::lock_guard lock{state->mutex};
                               state->ready = ReadOutcome{error, count, false};
                               state->pending = false;
                               waker = state->waker.lock();
                             }
                             if (waker) waker->wake();
                           });
  return std::nullopt;
}

}  // namespace korvane::open_nap_session

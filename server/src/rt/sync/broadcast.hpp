// A broadcast queue between tasks and threads: every receiver sees every value sent after it
// subscribed. Sending never waits: with no receiver the value is dropped, and a receiver that
// falls more than `capacity` values behind loses the oldest ones and is told how many. The
// queue closes for its receivers when the last sender goes, after they have taken what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/fatal.hpp"
#include "rt/sync/notify.hpp"

namespace korvane::rt::broadcast {

enum class RecvErrorKind { Empty, Lagged, Closed };

// Why a receive gave no value. Lagged: `skipped` values were lost; the next receive gives the
// oldest value still kept.
struct RecvError {
  RecvErrorKind kind = RecvErrorKind::Empty;
  std::uint64_t skipped = 0;
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t limit) : capacity(limit) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> kept;           // the values numbered first_number .. next_number - 1
  std::uint64_t first_number = 0;
  std::uint64_t next_number = 0;
  std::size_t senders = 1;
  std::size_t receivers = 0;
  Notify changed;
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock{state_->mutex};
    state_->receivers -= 1;
  }

  // The next value without waiting, or Empty, Lagged or Closed.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock{state_->mutex};
    if (next_ < state_->first_number) {
      const auto skipped = state_->first_number - next_;
      next_ = state_->first_number;
      return std::unexpected(RecvError{RecvErrorKind::Lagged, skipped});
    }
    if (next_ < state_->next_number) {
      T value = state_->kept[static_cast<std::size_t>(next_ - state_->first_number)];
      next_ += 1;
      return value;
    }
    if (state_->senders == 0) return std::unexpected(RecvError{RecvErrorKind::Closed, 0});
    return std::unexpected(RecvError{RecvErrorKind::Empty, 0});
  }

  // The branch that waits for the next value (see recv_branch).
  class RecvBranch {
   public:
    using Output = std::expected<T, RecvError>;

    explicit RecvBranch(Receiver& receiver) : receiver_(&receiver) {}
    RecvBranch(RecvBranch&&) noexcept = default;
    RecvBranch& operator=(RecvBranch&&) = delete;

    std::optional<Output> poll(rt::detail::PollContext& cx) {
      for (;;) {
        // The wake-up is registered before the look, so no send between the two is missed.
        if (!woken_) woken_.emplace(receiver_->state_->changed.notified());
        auto received = receiver_->try_recv();
        if (received || received.error().kind != RecvErrorKind::Empty) {
          woken_.reset();
          return received;
        }
        if (!woken_->poll(cx)) return std::nullopt;
        woken_.reset();  // a send came since the wake-up was made: look again
      }
    }

   private:
    Receiver* receiver_;  // the receiver must outlive the branch
    std::optional<Notified> woken_;
  };

  // Waits for the next value, or Lagged or Closed (never Empty).
  Awaitable<std::expected<T, RecvError>> recv() { return rt::wait(recv_branch()); }
  RecvBranch recv_branch() { return RecvBranch{*this}; }

 private:
  template <class U>
  friend class Sender;
  Receiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

template <class T>
class Sender {
 public:
  // A queue that keeps at most `capacity` values for a receiver that lags.
  explicit Sender(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    if (capacity == 0) fatal("a broadcast queue needs room for at least one value");
  }
  Sender(const Sender& other) : state_(other.state_) {
    std::lock_guard lock{state_->mutex};
    state_->senders += 1;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!state_) return;
    {
      std::lock_guard lock{state_->mutex};
      state_->senders -= 1;
      if (state_->senders != 0) return;
    }
    state_->changed.notify_waiters();
  }

  // Keeps the value for the receivers there are now; answers how many. Never waits.
  std::size_t send(T value) const {
    std::size_t receivers = 0;
    {
      std::lock_guard lock{state_->mutex};
      receivers = state_->receivers;
      if (receivers == 0) return 0;
      state_->kept.push_back(std::move(value));
      state_->next_number += 1;
      if (state_->kept.size() > state_->capacity) {
        state_->kept.pop_front();
        state_->first_number += 1;
      }
    }
    state_->changed.notify_waiters();
    return receivers;
  }

  // A receiver of the values sent from now on.
  Receiver<T> subscribe() const {
    std::lock_guard lock{state_->mutex};
    state_->receivers += 1;
    return Receiver<T>(state_, state_->next_number);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock{state_->mutex};
    return state_->receivers;
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace korvane::rt::broadcast

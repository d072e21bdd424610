// Internal to rt: a cell that one side fills once (or closes) and one side takes from, from any
// threads. The outcome of a task, the value of a blocking job and a oneshot channel are built on
// it.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/channel_error.hpp"
#include "rt/detail/wait_list.hpp"
#include "rt/detail/waker.hpp"
#include "rt/fatal.hpp"

namespace korvane::rt::detail {

template <class V>
class WaitCell {
 public:
  // Stores the value for the taking side and wakes it. When that side is gone the value is
  // given back instead.
  std::optional<V> put(V value) {
    WakeList wakes;
    std::lock_guard lock{mutex_};
    done_.store(true, std::memory_order_release);
    if (taker_gone_) return std::optional<V>{std::move(value)};
    value_.emplace(std::move(value));
    wakes.add(std::move(waker_));
    return std::nullopt;
  }

  // The filling side is gone without a value: the taker sees Closed.
  void close() {
    WakeList wakes;
    std::lock_guard lock{mutex_};
    done_.store(true, std::memory_order_release);
    closed_ = true;
    wakes.add(std::move(waker_));
  }

  // The taking side is gone: a value already put is destroyed, later ones are given back.
  void drop_taker() {
    std::optional<V> dropped;  // destroyed after the lock is released
    std::lock_guard lock{mutex_};
    taker_gone_ = true;
    if (value_) dropped.emplace(std::move(*value_));
    value_.reset();
    waker_.reset();
  }

  // True once a value was put or the cell closed, whether or not the value was taken.
  bool is_done() const { return done_.load(std::memory_order_acquire); }

  bool is_taker_gone() const {
    std::lock_guard lock{mutex_};
    return taker_gone_;
  }

  [[nodiscard]] std::expected<V, TryRecvError> try_take() {
    std::lock_guard lock{mutex_};
    if (auto value = take_locked()) return std::move(*value);
    return std::unexpected(closed_ ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // The value or Closed when there is one; otherwise registers the waker (one taker at a time).
  std::optional<std::expected<V, RecvError>> poll(PollContext& cx) {
    std::lock_guard lock{mutex_};
    if (auto value = take_locked()) return std::expected<V, RecvError>{std::move(*value)};
    if (closed_) return std::expected<V, RecvError>{std::unexpected(RecvError::Closed)};
    const auto& waker = cx.waker();
    if (waker_ && waker_ != waker) fatal("two waiters on one rt wait");
    waker_ = waker;
    return std::nullopt;
  }

  // Takes back a registration made by poll.
  void forget(const Waker* waker) {
    std::lock_guard lock{mutex_};
    if (waker_.get() == waker) waker_.reset();
  }

 private:
  // Values need only be movable, not assignable.
  std::optional<V> take_locked() {
    std::optional<V> taken;
    if (value_) {
      taken.emplace(std::move(*value_));
      value_.reset();
    }
    return taken;
  }

  mutable std::mutex mutex_;
  std::optional<V> value_;
  std::shared_ptr<Waker> waker_;
  bool closed_ = false;
  bool taker_gone_ = false;
  std::atomic<bool> done_{false};
};

// The branch that takes a cell's value: the value, or RecvError::Closed.
template <class V>
class CellBranch {
 public:
  using Output = std::expected<V, RecvError>;

  explicit CellBranch(std::shared_ptr<WaitCell<V>> cell) : cell_(std::move(cell)) {}
  CellBranch(CellBranch&& other) noexcept
      : cell_(std::move(other.cell_)), registered_(std::exchange(other.registered_, nullptr)) {}
  CellBranch& operator=(CellBranch&&) = delete;
  ~CellBranch() {
    if (cell_ && registered_) cell_->forget(registered_);
  }

  std::optional<Output> poll(PollContext& cx) {
    auto result = cell_->poll(cx);
    registered_ = result ? nullptr : cx.waker().get();
    return result;
  }

 private:
  std::shared_ptr<WaitCell<V>> cell_;
  const Waker* registered_ = nullptr;
};

}  // namespace korvane::rt::detail

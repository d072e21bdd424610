// One-shot replies: one value from one sender to one receiver. A sender dropped without sending
// means closed; a sender whose receiver is gone gets its value back. oneshot<void> carries only
// the fact that something happened.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/channel_error.hpp"
#include "rt/detail/value_of.hpp"
#include "rt/detail/wait_cell.hpp"

namespace korvane::rt::oneshot {

namespace detail {

template <class T>
using Stored = rt::detail::ValueOf<T>;

// Turns a cell result into the receiver's: for void, the placeholder is dropped.
template <class T, class E>
[[nodiscard]] std::expected<T, E> unwrap(std::expected<Stored<T>, E> taken) {
  if (!taken) return std::unexpected(taken.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*taken);
  }
}

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
  using Cell = rt::detail::WaitCell<detail::Stored<T>>;

 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    Sender gone{std::move(*this)};
    cell_ = std::move(other.cell_);
    return *this;
  }
  ~Sender() {
    if (cell_) cell_->close();
  }

  // Sends the value; when the receiver is already gone it is handed back. Sends at most once:
  // the sender is used up.
  template <class U = T>
    requires(!std::is_void_v<U>)
  [[nodiscard]] std::expected<void, U> send(std::type_identity_t<U> value) && {
    auto cell = std::move(cell_);
    if (auto back = cell->put(std::move(value))) return std::unexpected(std::move(*back));
    return {};
  }

  // oneshot<void>: false when the receiver is already gone.
  template <class U = T>
    requires std::is_void_v<U>
  bool send() && {
    auto cell = std::move(cell_);
    return !cell->put(std::monostate{}).has_value();
  }

  // True once the receiver is gone: a send would come back.
  bool is_closed() const { return !cell_ || cell_->is_taker_gone(); }

 private:
  friend std::pair<Sender, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}

  std::shared_ptr<Cell> cell_;
};

template <class T>
class Receiver {
  using Cell = rt::detail::WaitCell<detail::Stored<T>>;

 public:
  // The branch that takes the value (see recv_branch).
  class RecvBranch {
   public:
    using Output = std::expected<T, RecvError>;

    explicit RecvBranch(std::shared_ptr<Cell> cell) : inner_(std::move(cell)) {}

    std::optional<Output> poll(rt::detail::PollContext& cx) {
      auto taken = inner_.poll(cx);
      if (!taken) return std::nullopt;
      return detail::unwrap<T>(std::move(*taken));
    }

   private:
    rt::detail::CellBranch<detail::Stored<T>> inner_;
  };

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver gone{std::move(*this)};
    cell_ = std::move(other.cell_);
    return *this;
  }
  ~Receiver() {
    if (cell_) cell_->drop_taker();
  }

  // The value, waiting for it; RecvError::Closed when the sender was dropped without sending.
  Awaitable<std::expected<T, RecvError>> recv() { return wait(recv_branch()); }
  RecvBranch recv_branch() { return RecvBranch{cell_}; }

  // Empty until the sender sent or was dropped.
  [[nodiscard]] std::expected<T, TryRecvError> try_recv() { return detail::unwrap<T>(cell_->try_take()); }

  // recv() for a plain thread (fatal on an io thread), waiting at most `limit`.
  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, RecvTimeoutError> blocking_recv_for(std::chrono::duration<Rep, Period> limit) {
    return rt::detail::blocking_recv_within<T>(recv_branch(), limit);
  }

 private:
  friend std::pair<Sender<T>, Receiver> channel<T>();
  explicit Receiver(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}

  std::shared_ptr<Cell> cell_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto cell = std::make_shared<rt::detail::WaitCell<detail::Stored<T>>>();
  return {Sender<T>{cell}, Receiver<T>{cell}};
}

}  // namespace korvane::rt::oneshot

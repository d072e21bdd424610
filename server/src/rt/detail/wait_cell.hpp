// Internal to rt: a cell that one producer fills from any thread and one waiter awaits. Every
// rt wait that hands over a value is built on it.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/fatal.hpp"

namespace korvane::rt::detail {

namespace asio = boost::asio;

inline std::exception_ptr operation_aborted() {
  return std::make_exception_ptr(boost::system::system_error{asio::error::operation_aborted});
}

// A parked completion handler with the signature void(std::exception_ptr, std::optional<V>).
template <class V>
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Posts the completion to the handler's own executor; never runs it inline.
  virtual void complete(std::exception_ptr error, std::optional<V> value) = 0;
};

template <class V, class Handler>
class HandlerWaiter final : public Waiter<V> {
 public:
  explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

  void complete(std::exception_ptr error, std::optional<V> value) override {
    auto executor = asio::get_associated_executor(handler_);
    auto slot = asio::get_associated_cancellation_slot(handler_);
    asio::post(executor, [handler = std::move(handler_), slot, error, value = std::move(value)]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(handler)(error, std::move(value));
    });
  }

 private:
  Handler handler_;
};

// The cell holds at most one value and at most one waiter. A value put while nobody waits stays
// until it is taken; a later put replaces it. The waiter must run on a strand (every rt task
// does), because its cancellation slot is touched from the initiating call and from the posted
// completion.
template <class V>
class WaitCell : public std::enable_shared_from_this<WaitCell<V>> {
 public:
  using Signature = void(std::exception_ptr, std::optional<V>);

  // Hands the value to the waiter, or keeps it for the next take. Any thread.
  void put(V value) {
    std::unique_ptr<Waiter<V>> waiter;
    {
      std::lock_guard lock{mutex_};
      was_put_.store(true, std::memory_order_release);
      if (waiter_) {
        waiter = std::move(waiter_);
      } else {
        value_.emplace(std::move(value));
        return;
      }
    }
    waiter->complete(nullptr, std::move(value));
  }

  // True once any value was put, taken or not.
  bool was_put() const { return was_put_.load(std::memory_order_acquire); }

  std::optional<V> try_take() {
    std::lock_guard lock{mutex_};
    return take_locked();
  }

  // Drops a parked waiter without completing it: its owner is going away and nobody will
  // resume it (the producer's frame is being destroyed with the io_context).
  void drop_waiter() {
    std::unique_ptr<Waiter<V>> waiter;
    std::lock_guard lock{mutex_};
    waiter = std::move(waiter_);
  }

  // Waits for the value. With `cancellable`, terminal or partial cancellation of the waiter
  // completes it at once with operation_aborted; the value, when it comes, stays in the cell.
  // `start` runs once the waiter is parked, on the waiter's strand: a producer started there
  // cannot finish before anyone waits, and is not started at all when the wait is refused.
  template <class Token, class Start>
  auto async_take(bool cancellable, Token&& token, Start start) {
    return asio::async_initiate<Token, Signature>(
        [self = this->shared_from_this(), cancellable](auto handler, Start start) {
          using Handler = decltype(handler);
          auto slot = asio::get_associated_cancellation_slot(handler);
          // Either the value is already there, or the handler is parked.
          std::optional<V> ready = [&] {
            std::lock_guard lock{self->mutex_};
            if (self->waiter_) fatal("two waiters on one rt wait");
            if (!self->value_) self->waiter_ = std::make_unique<HandlerWaiter<V, Handler>>(std::move(handler));
            return self->take_locked();
          }();
          if (ready) {
            HandlerWaiter<V, Handler>{std::move(handler)}.complete(nullptr, std::move(ready));
          } else if (cancellable && slot.is_connected()) {
            slot.template emplace<CancelWaiter>(self);
          }
          start();
        },
        token, std::move(start));
  }

  template <class Token>
  auto async_take(bool cancellable, Token&& token) {
    return async_take(cancellable, std::forward<Token>(token), [] {});
  }

 private:
  // Held in the waiter's cancellation slot; weak, so that a waiter nobody completes cannot keep
  // itself alive through its own slot.
  struct CancelWaiter {
    std::weak_ptr<WaitCell> cell;
    explicit CancelWaiter(const std::shared_ptr<WaitCell>& c) : cell(c) {}
    void operator()(asio::cancellation_type_t type) {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) ==
          asio::cancellation_type::none) {
        return;
      }
      if (auto c = cell.lock()) c->abandon_wait();
    }
  };

  // Values need only be movable, not assignable.
  std::optional<V> take_locked() {
    std::optional<V> taken;
    if (value_) {
      taken.emplace(std::move(*value_));
      value_.reset();
    }
    return taken;
  }

  void abandon_wait() {
    std::unique_ptr<Waiter<V>> waiter;
    {
      std::lock_guard lock{mutex_};
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete(operation_aborted(), std::nullopt);
  }

  std::mutex mutex_;
  std::optional<V> value_;
  std::unique_ptr<Waiter<V>> waiter_;
  std::atomic<bool> was_put_{false};
};

}  // namespace korvane::rt::detail

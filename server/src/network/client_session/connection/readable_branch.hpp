#pragma once
// The readiness of a socket as a branch of an rt select: the wait in flight and its result. Its
// handler fills the slot and wakes whoever polled last; a select that loses leaves the result for
// the next one, so no readiness is lost. A listener then takes what is ready with accept4 (Asio's
// async_accept retries some errors silently); a connection waits so for its first bytes without
// holding a buffer. Socket-facing code only.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "rt/tasks/branch.hpp"

namespace korvane::open_nap_session {

// The readiness wait in flight on the socket and its result. Its handler fills the
// slot and wakes whoever polled last; a select that loses leaves the result for the next one.
struct ReadableSlot {
  std::mutex mutex;
  bool pending = false;
  std::optional<boost::system::error_code> ready;
  std::weak_ptr<rt::detail::Waker> waker;
};

// `Waitable`: an acceptor or a socket, anything with async_wait(wait_read).
template <class Waitable>
class ReadableBranch {
 public:
  using Output = boost::system::error_code;

  ReadableBranch(Waitable& waitable, std::shared_ptr<ReadableSlot> slot) : waitable_(&waitable), slot_(std::move(slot)) {}
  ReadableBranch(ReadableBranch&&) noexcept = default;
  ReadableBranch& operator=(ReadableBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx) {
    {
      std::lock_guard lock{slot_->mutex};
      if (slot_->ready) {
        return std::exchange(slot_->ready, std::nullopt);
      }
      slot_->waker = cx.waker();
      if (slot_->pending) return std::nullopt;
      slot_->pending = true;
    }
    waitable_->async_wait(Waitable::wait_read, [slot = slot_](boost::system::error_code error) {
      std::shared_ptr<rt::detail::Waker> waker;
      {
        std::lock_guard lock{slot->mutex};
        slot->ready = error;
        slot->pending = false;
        waker = slot->waker.lock();
      }
      if (waker) waker->wake();
    });
    return std::nullopt;
  }

 private:
  Waitable* waitable_;
  std::shared_ptr<ReadableSlot> slot_;
};

}  // namespace korvane::open_nap_session

#pragma once
// The readiness of a listening socket as a branch of an rt select: the wait in flight and its
// result. Its handler fills the slot and wakes whoever polled last; a select that loses leaves
// the result for the next one, so no readiness is lost. The caller then takes what is ready with
// accept4 (Asio's async_accept retries some errors silently). Socket-facing code only.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "rt/branch.hpp"

namespace korvane::open_nap_listener {

// The readiness wait in flight on the listening socket and its result. Its handler fills the
// slot and wakes whoever polled last; a select that loses leaves the result for the next one.
struct ReadableSlot {
  std::mutex mutex;
  bool pending = false;
  std::optional<boost::system::error_code> ready;
  std::weak_ptr<rt::detail::Waker> waker;
};

class ReadableBranch {
 public:
  using Output = boost::system::error_code;

  ReadableBranch(boost::asio::ip::tcp::acceptor& acceptor, std::shared_ptr<ReadableSlot> slot)
      : acceptor_(&acceptor), slot_(std::move(slot)) {}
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
    acceptor_->async_wait(boost::asio::ip::tcp::acceptor::wait_read, [slot = slot_](boost::system::error_code error) {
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
  boost::asio::ip::tcp::acceptor* acceptor_;
  std::shared_ptr<ReadableSlot> slot_;
};

}  // namespace korvane::open_nap_listener

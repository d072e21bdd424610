#pragma once
// The registry's blocking locks. A guard released while an exception unwinds through its
// holder poisons the lock: the data it guards may be half-changed, so every later lock()
// answers LockPoisoned instead of handing it out. poison_for_test() does the same on purpose.
//
// Lock order of the registry, lowest first: login_ownership, lifecycle_lock,
// lifecycle_order_lock, (the channel locks), state, lifecycle_hook. retry_worker before
// retry_sender before retry_pending; none of these three is taken together with state.

#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

#include "session_registry/registry_error.hpp"

namespace korvane::session_registry {

class RegistryMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }

    // Waits on the condition variable with this lock, at most `limit`. False: the lock is now
    // poisoned.
    template <class Duration>
    bool wait_for(std::condition_variable& cv, Duration limit) {
      cv.wait_for(lock_, limit);
      return !owner_->poisoned_;
    }

    void unlock() { lock_.unlock(); }

   private:
    friend class RegistryMutex;
    explicit Guard(RegistryMutex& owner) : owner_(&owner), lock_(owner.mutex_) {}

    RegistryMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_ = std::uncaught_exceptions();
  };

  [[nodiscard]] std::expected<Guard, SessionRegistryError> lock() {
    Guard guard{*this};
    if (poisoned_) return std::unexpected(SessionRegistryError::LockPoisoned);
    return guard;
  }

  void poison_for_test() {
    std::lock_guard lock{mutex_};
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_
};

}  // namespace korvane::session_registry

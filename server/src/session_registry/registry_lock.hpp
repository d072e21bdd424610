#pragma once
// The registry's blocking locks. A guard released while an exception unwinds through its
// holder poisons the lock: the data it guards may be half-changed, so every later lock()
// answers LockPoisoned instead of handing it out. poison_for_test() does the same on purpose.
//
// Each lock carries its rank in the server's lock order (lock_rank): login_ownership,
// lifecycle_lock, lifecycle_order_lock, state, lifecycle_hook; retry_worker before retry_sender
// before retry_pending, none of these three taken together with state. Debug builds check the
// rank before every acquisition and stop the process on a reversed nesting.

#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

#include "lock_rank/lock_rank.hpp"
#include "session_registry/registry_error.hpp"

namespace korvane::session_registry {

class RegistryMutex {
 public:
  explicit RegistryMutex(lock_rank::LockRank rank) : rank_(rank) {}

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          rank_(std::move(other.rank_)),
          lock_(std::move(other.lock_)),
          unwinding_(other.unwinding_) {}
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

    void unlock() {
      lock_.unlock();
      rank_.release();
    }

   private:
    friend class RegistryMutex;
    // The rank is checked before the mutex is taken, so a reversed nesting stops instead of
    // deadlocking.
    explicit Guard(RegistryMutex& owner) : owner_(&owner), rank_(owner.rank_), lock_(owner.mutex_) {}

    RegistryMutex* owner_;
    lock_rank::RankGuard rank_;  // released after lock_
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
  lock_rank::LockRank rank_;
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_
};

}  // namespace korvane::session_registry

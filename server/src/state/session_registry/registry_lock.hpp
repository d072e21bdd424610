#pragma once
// The registry's blocking locks. A guard released while an exception unwinds through its
// holder poisons the lock: the data it guards may be half-changed, so every later lock()
// answers LockPoisoned instead of handing it out. poison_for_test() does the same on purpose.
//
// Each lock carries its rank in the server's lock order (lock_rank): login_ownership,
// lifecycle_lock, lifecycle_order_lock, state, lifecycle_hook; retry_worker before retry_sender
// before retry_pending, none of these three taken together with state. Debug builds check the
// rank before every acquisition and stop the process on a reversed nesting.
//
// Readers that only look share the lock (lock_shared); a writer waiting for it goes ahead of
// readers that come after it, so a steady stream of lookups never keeps a change out. Since no
// lock is taken again by a thread that holds it (the rank check refuses it), readers never need
// to pass a waiting writer.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/lock_rank/lock_rank.hpp"
#include "state/session_registry/registry_error.hpp"

namespace korvane::session_registry {

// A reader-writer lock that prefers writers (glibc's non-recursive writer-first kind).
class WriterFirstLock {
 public:
  WriterFirstLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }
  WriterFirstLock(const WriterFirstLock&) = delete;
  WriterFirstLock& operator=(const WriterFirstLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

class RegistryMutex {
 public:
  explicit RegistryMutex(lock_rank::LockRank rank) : rank_(rank) {}

  // Holds the lock alone (Hold = std::unique_lock) or shared with other readers
  // (std::shared_lock).
  template <class Hold>
  class BasicGuard {
   public:
    BasicGuard(BasicGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          rank_(std::move(other.rank_)),
          lock_(std::move(other.lock_)),
          unwinding_(other.unwinding_) {}
    BasicGuard& operator=(BasicGuard&&) = delete;
    ~BasicGuard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }

    // Waits on the condition variable with this lock, at most `limit`. False: the lock is now
    // poisoned. Only for a guard that holds the lock alone.
    template <class Duration>
    bool wait_for(std::condition_variable_any& cv, Duration limit) {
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
    explicit BasicGuard(RegistryMutex& owner) : owner_(&owner), rank_(owner.rank_), lock_(owner.mutex_) {}
    BasicGuard(RegistryMutex& owner, std::try_to_lock_t)
        : owner_(&owner), rank_(owner.rank_), lock_(owner.mutex_, std::try_to_lock) {}

    RegistryMutex* owner_;
    lock_rank::RankGuard rank_;  // released after lock_
    Hold lock_;
    int unwinding_ = std::uncaught_exceptions();
  };
  using Guard = BasicGuard<std::unique_lock<WriterFirstLock>>;
  using SharedGuard = BasicGuard<std::shared_lock<WriterFirstLock>>;

  [[nodiscard]] std::expected<Guard, SessionRegistryError> lock() {
    auto guard = guarded<Guard>();
    if (guard) exclusive_holds_.fetch_add(1, std::memory_order_acq_rel);
    return guard;
  }
  [[nodiscard]] std::expected<SharedGuard, SessionRegistryError> lock_shared() { return guarded<SharedGuard>(); }
  // lock() when the lock is free at once; none, without waiting, while another thread holds it.
  [[nodiscard]] std::expected<std::optional<Guard>, SessionRegistryError> try_lock() {
    Guard guard{*this, std::try_to_lock};
    if (!guard.lock_.owns_lock()) return std::optional<Guard>();
    if (poisoned_) return std::unexpected(SessionRegistryError::LockPoisoned);
    exclusive_holds_.fetch_add(1, std::memory_order_acq_rel);
    return std::optional<Guard>(std::move(guard));
  }
  // How many times the lock was held alone, counted as each hold begins: every change of the
  // guarded data is made under such a hold, so two equal readings with reads between them under
  // the lock show that those reads saw one unchanged state.
  std::uint64_t exclusive_holds() const { return exclusive_holds_.load(std::memory_order_acquire); }

  // Whether the lock is poisoned (it stays so).
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  void poison_for_test() {
    std::lock_guard lock{mutex_};
    poisoned_ = true;
  }

 private:
  template <class G>
  std::expected<G, SessionRegistryError> guarded() {
    G guard{*this};
    if (poisoned_) return std::unexpected(SessionRegistryError::LockPoisoned);
    return guard;
  }

  lock_rank::LockRank rank_;
  WriterFirstLock mutex_;
  // Set under the lock, by a shared holder too; read by every holder.
  std::atomic<bool> poisoned_ = false;
  std::atomic<std::uint64_t> exclusive_holds_ = 0;
};

}  // namespace korvane::session_registry

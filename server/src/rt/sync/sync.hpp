// A mutex that owns the data it guards, for state shared by tasks and threads. The data is
// reachable only inside with(f), so no guard can outlive f or be held across a co_await.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korvane::rt {

enum class LockError { Poisoned };

inline std::string_view to_string(LockError error) {
  switch (error) {
    case LockError::Poisoned: return "lock poisoned";
  }
  return "lock failed";
}

namespace detail {

template <class R>
concept CoroutineResult = requires(R& r) { r.await_ready(); } || requires(R& r) { std::move(r).operator co_await(); };

}  // namespace detail

// A lock for a short section that many threads enter at once (a few hundred nanoseconds of
// work): a taker that finds it held tries again for a moment before it sleeps, so that passing
// it between running threads costs no sleep and wake-up in the kernel. A std::mutex there makes
// the threads queue behind each hand-over's futex wake-up.
class SpinThenBlockLock {
 public:
  void lock() {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kAttempts = 256;
  std::mutex mutex_;
};

// A panic (an exception leaving f) poisons the mutex: the data may be half-updated, so every
// later with() answers LockError::Poisoned until clear_poison(). `Lock` is std::mutex unless
// the section is as short and as contended as SpinThenBlockLock's.
template <class T, class Lock = std::mutex>
class Mutex {
 public:
  template <class... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  template <class F>
  [[nodiscard]] auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, LockError> {
    using R = std::invoke_result_t<F, T&>;
    static_assert(!detail::CoroutineResult<R>,
                  "a coroutine would keep the lock across its waits; lock inside each synchronous step");
    Guard guard{*this};
    if (poisoned_) return std::unexpected(LockError::Poisoned);
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<F>(f), value_);
      return {};
    } else {
      return std::invoke(std::forward<F>(f), value_);
    }
  }

  // A copy of the value under the lock, poisoned or not; the poison stays. For plain values
  // that a panic cannot leave half-written (a counter).
  T copy_even_if_poisoned() const {
    std::lock_guard lock{mutex_};
    return value_;
  }

  bool is_poisoned() const {
    std::lock_guard lock{mutex_};
    return poisoned_;
  }

  void clear_poison() {
    std::lock_guard lock{mutex_};
    poisoned_ = false;
  }

 private:
  // Marks the mutex poisoned when it is released by an exception unwinding through with().
  struct Guard {
    Mutex& owner;
    int unwinding_before = std::uncaught_exceptions();
    explicit Guard(Mutex& m) : owner(m) { owner.mutex_.lock(); }
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_before) owner.poisoned_ = true;
      owner.mutex_.unlock();
    }
  };

  mutable Lock mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace korvane::rt

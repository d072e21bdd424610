#pragma once
// The current session capacity: the resizable limit of online sessions that the session
// registry keeps in step with its pool of session permits. Shared by the registry (which
// writes it), the extended report and the server statistics (which read it). Any thread.

#include <cstdint>
#include <mutex>

namespace korvane::session_registry {

class SessionCapacity {
 public:
  explicit SessionCapacity(std::uint64_t initial = 0) : value_(initial) {}

  // Replaced under the lock whenever the registry resizes its permits.
  void set(std::uint64_t value) {
    std::lock_guard lock{mutex_};
    value_ = value;
  }

 private:
  friend std::uint64_t read_session_capacity(const SessionCapacity& capacity);
  mutable std::mutex mutex_;
  std::uint64_t value_;
};

// The value under the lock; a std::mutex cannot be left unusable, so this never fails.
inline std::uint64_t read_session_capacity(const SessionCapacity& capacity) {
  std::lock_guard lock{capacity.mutex_};
  return capacity.value_;
}

}  // namespace korvane::session_registry

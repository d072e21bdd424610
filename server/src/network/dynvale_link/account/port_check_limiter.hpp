#pragma once
// The limit the Dynvale service puts on port checks, kept on this side: at most 10 admitted
// checks in any 600 seconds of the monotonic clock. One limiter is shared by every port check of
// the link (the console's runs and the link task's IPv6 check); its lock is held only for the
// queue operations, never across a request.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace korvane::dynvale_account {

inline constexpr std::size_t kPortChecksPerWindow = 10;
inline constexpr std::chrono::seconds kPortCheckWindow{600};

class PortCheckLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PortCheckLimiter(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // Admits a check (and counts it) while fewer than 10 were admitted in the last 600 seconds.
  bool try_acquire_port_check();
  // After the service refused for rate: no check is admitted for the next 600 seconds.
  void saturate_port_check_limiter();

 private:
  Clock clock_;
  std::mutex mutex_;
  std::deque<std::chrono::steady_clock::time_point> admitted_;  // oldest first
};

}  // namespace korvane::dynvale_account

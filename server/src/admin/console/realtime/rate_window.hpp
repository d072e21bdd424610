#pragma once
// A byte counter turned into a per-second rate: the window keeps (instant, counter) samples of
// about the last minute, and each push answers the rate from the newest sample that is at
// least 60 seconds old (the oldest kept, during the first minute) up to now. A counter that
// went backwards gives 0. Pure.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace korvane::admin_realtime {

class RateWindow {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // The rate, saturating at the largest 64-bit value; none for the first sample.
  std::optional<std::uint64_t> push(Instant now, std::uint64_t counter);
  void clear() { samples_.clear(); }
  bool empty() const { return samples_.empty(); }

 private:
  std::deque<std::pair<Instant, std::uint64_t>> samples_;  // oldest first
};

}  // namespace korvane::admin_realtime

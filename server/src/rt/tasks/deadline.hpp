// Deadlines from time limits. A limit too large to add to the current time means no deadline at
// all, rather than a wrapped-around instant in the past.
#pragma once

#include <chrono>
#include <optional>

namespace korvane::rt {

// now + limit on the steady clock; nullopt when that would overflow; a limit of zero or less
// gives now.
template <class Rep, class Period>
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::duration<Rep, Period> limit) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (limit <= limit.zero()) return now;
  // Compared as long double seconds: converting `limit` to the clock's unit could overflow.
  const std::chrono::duration<long double> wanted{limit};
  const std::chrono::duration<long double> room{Clock::time_point::max() - now};
  if (wanted >= room) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace korvane::rt

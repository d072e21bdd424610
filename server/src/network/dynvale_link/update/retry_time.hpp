#pragma once
// The Unix time a number of seconds after now, held at the largest signed 64-bit value. Pure.

#include <cstdint>
#include <limits>

namespace korvane::dynvale_update {

inline std::int64_t seconds_after(std::int64_t now, std::uint64_t seconds) {
  constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
  if (now >= 0 && seconds > static_cast<std::uint64_t>(kLatest - now)) return kLatest;
  if (seconds > static_cast<std::uint64_t>(kLatest)) return kLatest;
  return now + static_cast<std::int64_t>(seconds);
}

}  // namespace korvane::dynvale_update

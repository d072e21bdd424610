#pragma once
// The byte budget of an initial synchronisation: the running total after one more frame, or
// none when the sum overflows or passes the budget (a total equal to the budget passes).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace korvane::server_link {

inline std::optional<std::uint64_t> link_sync_total_with(std::uint64_t total, std::size_t frame,
                                                         std::uint64_t budget) {
  const auto length = static_cast<std::uint64_t>(frame);
  if (length > std::numeric_limits<std::uint64_t>::max() - total || total + length > budget) return std::nullopt;
  return total + length;
}

}  // namespace korvane::server_link

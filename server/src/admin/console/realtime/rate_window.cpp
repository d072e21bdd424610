#include "admin/console/realtime/rate_window.hpp"

#include <limits>

namespace korvane::admin_realtime {

std::optional<std::uint64_t> RateWindow::push(Instant now, std::uint64_t counter) {
  constexpr auto kSpan = std::chrono::seconds(60);
  while (samples_.size() >= 2 && now - samples_[1].first >= kSpan) samples_.pop_front();
  if (samples_.empty()) {
    samples_.emplace_back(now, counter);
    return std::nullopt;
  }
  const auto [then, oldest] = samples_.front();
  samples_.emplace_back(now, counter);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
  if (elapsed <= 0 || counter <= oldest) return 0;
  const unsigned __int128 rate =
      static_cast<unsigned __int128>(counter - oldest) * 1'000'000'000u / static_cast<unsigned __int128>(elapsed);
  if (rate > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace korvane::admin_realtime

#include "shares/submission/share_query_rate.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace korvane::user_services {
namespace {

bool rate_window_expired(const ShareQueryRateEntry& entry, std::chrono::steady_clock::time_point now) {
  // Whole seconds elapsed above 59.
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.window_start) >= kShareQueryRateWindow;
}

}  // namespace

QueryRateTable::QueryRateTable(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point QueryRateTable::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

ShareQueryAdmission QueryRateTable::admit(const session_registry::SessionHandle& session, std::uint32_t limit) {
  if (limit == 0) return ShareQueryAdmission::Admitted;
  const auto at = now();
  auto counted = entries_.with([&](Entries& entries) {
    if (!entries.map.contains(session) &&
        (at - entries.last_sweep >= std::chrono::seconds(1) || entries.map.size() >= 2 * entries.size_after_sweep)) {
      std::erase_if(entries.map, [&](const auto& item) { return rate_window_expired(item.second, at); });
      entries.last_sweep = at;
      entries.size_after_sweep = entries.map.size();
    }
    auto [found, inserted] = entries.map.try_emplace(session, ShareQueryRateEntry{at, 0});
    auto& entry = found->second;
    // An expired window acts exactly like an absent entry.
    if (!inserted && rate_window_expired(entry, at)) entry = ShareQueryRateEntry{at, 0};
    if (entry.count < std::numeric_limits<std::uint32_t>::max()) ++entry.count;
    return entry.count;
  });
  if (!counted) return ShareQueryAdmission::Unavailable;
  return *counted > limit ? ShareQueryAdmission::OverLimit : ShareQueryAdmission::Admitted;
}

std::size_t QueryRateTable::sweep_expired() {
  const auto at = now();
  return entries_
      .with([&](Entries& entries) {
        return std::erase_if(entries.map, [&](const auto& item) { return rate_window_expired(item.second, at); });
      })
      .value_or(0);
}

std::size_t QueryRateTable::size() const {
  return entries_.with([](Entries& entries) { return entries.map.size(); }).value_or(0);
}

void QueryRateTable::poison_for_test() {
  try {
    (void)entries_.with([](Entries&) { throw std::runtime_error("poisoned for a test"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace korvane::user_services

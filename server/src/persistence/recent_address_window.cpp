#include "persistence/recent_address_window.hpp"

#include <algorithm>

namespace korvane::persistence {

void RecentAddressWindow::expire(Clock::time_point now) {
  const auto elapsed = now - last_reset_;
  if (elapsed < kResetPeriod) return;
  entries_.clear();
  last_reset_ = now - elapsed % kResetPeriod;
}

bool RecentAddressWindow::holds(const LoginAddress& plain) const {
  return std::find(entries_.begin(), entries_.end(), plain) != entries_.end();
}

bool RecentAddressWindow::add_if_absent(const LoginAddress& address, Clock::time_point now) {
  const LoginAddress plain = address.unmapped();
  std::lock_guard lock(mutex_);
  expire(now);
  if (holds(plain)) return false;
  entries_.push_back(plain);
  return true;
}

bool RecentAddressWindow::contains(const LoginAddress& address, Clock::time_point now) {
  const LoginAddress plain = address.unmapped();
  std::lock_guard lock(mutex_);
  expire(now);
  return holds(plain);
}

bool first_sighting_in_window(RecentAddressWindow& window, const LoginAddress& address,
                              bool enabled, RecentAddressWindow::Clock::time_point now) {
  return enabled && window.add_if_absent(address, now);
}

bool address_seen_in_window(RecentAddressWindow& window, const LoginAddress& address,
                            bool enabled, RecentAddressWindow::Clock::time_point now) {
  return enabled && window.contains(address, now);
}

}  // namespace korvane::persistence

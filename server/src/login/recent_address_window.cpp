#include "login/recent_address_window.hpp"

#include <algorithm>

namespace korvane::login {

void RecentAddressWindow::expire(Clock::time_point now) {
  const auto elapsed = now - last_reset_;
  if (elapsed < kResetPeriod) return;
  entries_.clear();
  last_reset_ = now - elapsed % kResetPeriod;
}

bool RecentAddressWindow::holds(const accounts::LoginAddress& plain) const {
  return std::find(entries_.begin(), entries_.end(), plain) != entries_.end();
}

bool RecentAddressWindow::add_if_absent(const accounts::LoginAddress& address,
                                        Clock::time_point now) {
  const accounts::LoginAddress plain = address.unmapped();
  std::lock_guard lock(mutex_);
  expire(now);
  if (holds(plain)) return false;
  entries_.push_back(plain);
  return true;
}

bool RecentAddressWindow::contains(const accounts::LoginAddress& address, Clock::time_point now) {
  const accounts::LoginAddress plain = address.unmapped();
  std::lock_guard lock(mutex_);
  expire(now);
  return holds(plain);
}

bool first_sighting_in_window(RecentAddressWindow& window, const accounts::LoginAddress& address,
                              bool enabled, RecentAddressWindow::Clock::time_point now) {
  return enabled && window.add_if_absent(address, now);
}

bool address_seen_in_window(RecentAddressWindow& window, const accounts::LoginAddress& address,
                            bool enabled, RecentAddressWindow::Clock::time_point now) {
  return enabled && window.contains(address, now);
}

}  // namespace korvane::login

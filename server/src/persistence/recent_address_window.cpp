#include "persistence/recent_address_window.hpp"

#include <string_view>

namespace korvane::persistence {

std::size_t RecentAddressWindow::AddressHash::operator()(const LoginAddress& address) const {
  // Equal addresses have equal bytes and family; the unused bytes of IPv4 are zero.
  const auto& bytes = address.bytes();
  const std::size_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return address.family() == LoginAddress::Family::V4 ? hash : ~hash;
}

void RecentAddressWindow::expire(Clock::time_point now) {
  const auto elapsed = now - last_reset_;
  if (elapsed < kResetPeriod) return;
  entries_.clear();
  last_reset_ = now - elapsed % kResetPeriod;
}

bool RecentAddressWindow::add_if_absent(const LoginAddress& address, Clock::time_point now) {
  const LoginAddress plain = address.unmapped();
  std::lock_guard lock(mutex_);
  expire(now);
  return entries_.insert(plain).second;
}

bool RecentAddressWindow::contains(const LoginAddress& address, Clock::time_point now) {
  const LoginAddress plain = address.unmapped();
  std::lock_guard lock(mutex_);
  expire(now);
  return entries_.contains(plain);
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

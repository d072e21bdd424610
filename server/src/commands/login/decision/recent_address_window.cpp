#include "commands/login/decision/recent_address_window.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvane::login {
namespace {

// The form an address is kept and compared in: IPv4-mapped as IPv4, IPv6 by its /64 prefix.
accounts::LoginAddress window_form(const accounts::LoginAddress& address) {
  accounts::LoginAddress plain = address.unmapped();
  if (plain.family() == accounts::LoginAddress::Family::V4) return plain;
  std::array<std::uint8_t, 16> prefix = plain.bytes();
  std::fill(prefix.begin() + 8, prefix.end(), std::uint8_t{0});
  return accounts::LoginAddress::v6(prefix);
}

}  // namespace

std::size_t RecentAddressWindow::AddressHash::operator()(
    const accounts::LoginAddress& address) const {
  // Equal addresses have equal bytes and family; the unused bytes of IPv4 are zero.
  const auto& bytes = address.bytes();
  const std::size_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return address.family() == accounts::LoginAddress::Family::V4 ? hash : ~hash;
}

void RecentAddressWindow::expire(Clock::time_point now) {
  const auto elapsed = now - last_reset_;
  if (elapsed < kResetPeriod) return;
  entries_.clear();
  last_reset_ = now - elapsed % kResetPeriod;
}

bool RecentAddressWindow::add_if_absent(const accounts::LoginAddress& address,
                                        Clock::time_point now) {
  const accounts::LoginAddress plain = window_form(address);
  std::lock_guard lock(mutex_);
  expire(now);
  return entries_.insert(plain).second;
}

bool RecentAddressWindow::contains(const accounts::LoginAddress& address, Clock::time_point now) {
  const accounts::LoginAddress plain = window_form(address);
  std::lock_guard lock(mutex_);
  expire(now);
  return entries_.contains(plain);
}

std::vector<accounts::LoginAddress> RecentAddressWindow::snapshot(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  expire(now);
  return {entries_.begin(), entries_.end()};
}

bool first_sighting_in_window(RecentAddressWindow& window, const accounts::LoginAddress& address,
                              bool enabled, RecentAddressWindow::Clock::time_point now) {
  return enabled && window.add_if_absent(address, now);
}

bool address_seen_in_window(RecentAddressWindow& window, const accounts::LoginAddress& address,
                            bool enabled, RecentAddressWindow::Clock::time_point now) {
  return enabled && window.contains(address, now);
}

std::vector<accounts::LoginAddress> snapshot_window_addresses(RecentAddressWindow& window,
                                                             RecentAddressWindow::Clock::time_point now) {
  return window.snapshot(now);
}

}  // namespace korvane::login

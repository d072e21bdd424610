#pragma once
// The window of recently seen login addresses: a hash set of IP addresses behind one lock, emptied
// on a 180-second grid. The login path adds addresses (first_sighting_in_window) and the login
// credential task asks whether an address was seen (address_seen_in_window). One window lives
// as long as the service and is shared by every login task.
//
// An IPv6 address counts by its /64 prefix (a client that changes its interface id is still the
// same entry); an IPv4-mapped address counts as IPv4. The set has no cap of its own: it holds
// every address recorded within the window, and the next reset empties it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "storage/accounts/login_address.hpp"

namespace korvane::login {

class RecentAddressWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kResetPeriod{180};

  explicit RecentAddressWindow(Clock::time_point started = Clock::now()) : last_reset_(started) {}

  // Adds the address unless an entry holds it; true when added.
  bool add_if_absent(const accounts::LoginAddress& address, Clock::time_point now);
  // Whether an entry holds the address.
  bool contains(const accounts::LoginAddress& address, Clock::time_point now);
  // The entries of the current window as stored (IPv6 with the last 64 bits zero), in no order.
  std::vector<accounts::LoginAddress> snapshot(Clock::time_point now);

 private:
  struct AddressHash {
    std::size_t operator()(const accounts::LoginAddress& address) const;
  };

  // Empties the set once 180 s or more have passed; the new reset instant stays on the grid.
  void expire(Clock::time_point now);

  mutable std::mutex mutex_;  // guards everything below
  Clock::time_point last_reset_;
  std::unordered_set<accounts::LoginAddress, AddressHash> entries_;
};

// Nothing when not enabled; otherwise records the address, true when it was not yet listed.
bool first_sighting_in_window(
    RecentAddressWindow& window, const accounts::LoginAddress& address, bool enabled,
    RecentAddressWindow::Clock::time_point now = RecentAddressWindow::Clock::now());

// False at once when not enabled; otherwise whether the window holds the address.
bool address_seen_in_window(
    RecentAddressWindow& window, const accounts::LoginAddress& address, bool enabled,
    RecentAddressWindow::Clock::time_point now = RecentAddressWindow::Clock::now());

// The addresses of the current window; rolls the window over without any switch.
std::vector<accounts::LoginAddress> snapshot_window_addresses(
    RecentAddressWindow& window, RecentAddressWindow::Clock::time_point now = RecentAddressWindow::Clock::now());

}  // namespace korvane::login

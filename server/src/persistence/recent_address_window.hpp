#pragma once
// The window of recently seen login addresses: a hash set of IP addresses behind one lock, emptied
// on a 180-second grid. The login path adds addresses (first_sighting_in_window) and the login
// credential task asks whether an address was seen (address_seen_in_window). One window lives
// as long as the service and is shared by every login task.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "persistence/login_address.hpp"

namespace korvane::persistence {

class RecentAddressWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kResetPeriod{180};

  explicit RecentAddressWindow(Clock::time_point started = Clock::now()) : last_reset_(started) {}

  // Adds the address (IPv4-mapped IPv6 as IPv4) unless an entry holds it; true when added.
  bool add_if_absent(const LoginAddress& address, Clock::time_point now);
  // Whether an entry of the same family holds the address (IPv4-mapped IPv6 as IPv4).
  bool contains(const LoginAddress& address, Clock::time_point now);

 private:
  struct AddressHash {
    std::size_t operator()(const LoginAddress& address) const;
  };

  // Empties the set once 180 s or more have passed; the new reset instant stays on the grid.
  void expire(Clock::time_point now);

  std::mutex mutex_;  // guards everything below
  Clock::time_point last_reset_;
  std::unordered_set<LoginAddress, AddressHash> entries_;
};

// Nothing when not enabled; otherwise records the address, true when it was not yet listed.
bool first_sighting_in_window(RecentAddressWindow& window, const LoginAddress& address,
                              bool enabled,
                              RecentAddressWindow::Clock::time_point now =
                                  RecentAddressWindow::Clock::now());

// False at once when not enabled; otherwise whether the window holds the address.
bool address_seen_in_window(RecentAddressWindow& window, const LoginAddress& address,
                            bool enabled,
                            RecentAddressWindow::Clock::time_point now =
                                RecentAddressWindow::Clock::now());

}  // namespace korvane::persistence

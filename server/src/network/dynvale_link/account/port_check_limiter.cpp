#include "network/dynvale_link/account/port_check_limiter.hpp"

namespace korvane::dynvale_account {

bool PortCheckLimiter::try_acquire_port_check() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  while (!admitted_.empty() && now - admitted_.front() >= kPortCheckWindow) admitted_.pop_front();
  if (admitted_.size() >= kPortChecksPerWindow) return false;
  admitted_.push_back(now);
  return true;
}

void PortCheckLimiter::saturate_port_check_limiter() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  while (admitted_.size() < kPortChecksPerWindow) admitted_.push_back(now);
}

}  // namespace korvane::dynvale_account

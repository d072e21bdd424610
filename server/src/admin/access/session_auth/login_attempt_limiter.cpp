#include "admin/access/session_auth/login_attempt_limiter.hpp"

#include <cstring>

#include "admin/listener/http/peer_address.hpp"

namespace korvane::admin_session_auth {

bans::IpAddress attempt_key(const bans::IpAddress& peer) {
  bans::IpAddress key = peer;
  if (key.family == bans::IpAddress::Family::V6 && !admin_http::is_loopback_address(key)) {
    std::memset(key.bytes.data() + 8, 0, 8);
  }
  return key;
}

std::size_t LoginAttemptLimiter::KeyHash::operator()(const bans::IpAddress& key) const {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, key.bytes.data(), 8);
  std::memcpy(&low, key.bytes.data() + 8, 8);
  return static_cast<std::size_t>(high * 0x9e3779b97f4a7c15ULL ^ low ^ static_cast<std::uint64_t>(key.family));
}

LoginAttemptLimiter::LoginAttemptLimiter(SteadyClock clock, std::size_t capacity)
    : clock_(std::move(clock)), capacity_(capacity) {
  entries_.reserve(capacity_);
}

bool LoginAttemptLimiter::admit_login_attempt(const bans::IpAddress& peer) {
  const auto now = clock_();
  const auto window_end = now + kAttemptWindow;
  const bans::IpAddress key = attempt_key(peer);
  std::lock_guard lock{mutex_};
  if (!entries_.empty()) std::erase_if(entries_, [now](const auto& entry) { return entry.second.window_end <= now; });
  const bool full = entries_.size() >= capacity_;
  if (const auto found = entries_.find(key); found != entries_.end()) {
    if (found->second.count >= kAttemptsPerWindow) return false;
    ++found->second.count;
    found->second.window_end = window_end;
    return true;
  }
  if (full && !admin_http::is_loopback_auth_peer(peer)) return false;
  entries_.emplace(key, Entry{1, window_end});
  return true;
}

void LoginAttemptLimiter::forget_login_attempts(const bans::IpAddress& peer) {
  const bans::IpAddress key = attempt_key(peer);
  std::lock_guard lock{mutex_};
  entries_.erase(key);
}

}  // namespace korvane::admin_session_auth

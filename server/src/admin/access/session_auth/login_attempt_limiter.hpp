#pragma once
// Bounds the sign-in attempts one peer can start: three within any run of attempts less than
// 300 s apart, the fourth refused until 300 s after the last admitted one. IPv6 peers are
// counted by their /64 (one host holds a whole /64), IPv4 peers by their address; the port is
// never part of the key. At most 1,024 peers are tracked; when the table is full a new peer is
// refused, except a loopback peer, so that outsiders cannot lock the administrator out. One
// mutex, held only for the map work; any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "admin/access/session_auth/admin_session_store.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::admin_session_auth {

inline constexpr std::size_t kLimiterCapacity = 1024;
inline constexpr std::chrono::seconds kAttemptWindow{300};
inline constexpr std::uint64_t kAttemptsPerWindow = 3;

class LoginAttemptLimiter {
 public:
  explicit LoginAttemptLimiter(SteadyClock clock = system_steady_clock(), std::size_t capacity = kLimiterCapacity);

  // Counts the attempt when it is admitted.
  bool admit_login_attempt(const bans::IpAddress& peer);
  // After a successful sign-in: the peer starts afresh.
  void forget_login_attempts(const bans::IpAddress& peer);

 private:
  struct Entry {
    std::uint64_t count = 0;
    std::chrono::steady_clock::time_point window_end;
  };
  struct KeyHash {
    std::size_t operator()(const bans::IpAddress& key) const;
  };

  SteadyClock clock_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<bans::IpAddress, Entry, KeyHash> entries_;
};

// The limiter's key of a peer: an IPv6 address with its last 64 bits cleared.
bans::IpAddress attempt_key(const bans::IpAddress& peer);

}  // namespace korvane::admin_session_auth

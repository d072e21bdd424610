#pragma once
// The pending channel invitations of the server: for each invited user (by folded name) the
// channel of the newest invitation and when it was recorded. The invitation command records an
// entry, a join whose channel argument is only digits takes the joiner's entry out and joins
// that channel instead (an invitation serves one join), and the forget message removes it. An entry lives an hour: every read, record
// and removal first drops the entries older than that, walking a time-ordered queue kept beside
// the map, so expiry touches only what has expired. One per server, shared by every execution;
// its lock is its own and is held only while the table is edited.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::channel_invitations {

using Clock = std::chrono::steady_clock;

// How long an invitation stays: an entry exactly this old stays, an older one goes.
inline constexpr std::chrono::seconds kInvitationLifetime{3600};

class PendingInvitations {
 public:
  // The user's invitation to `channel`, replacing an older one of the user.
  void record(std::string_view user, std::string channel, Clock::time_point now);
  // The channel of the user's pending invitation; none without one.
  std::optional<std::string> find(std::string_view user, Clock::time_point now);
  // The same, and the invitation is gone: it serves one join.
  std::optional<std::string> take(std::string_view user, Clock::time_point now);
  // The user's invitation forgotten (nothing happens without one, but the expiry).
  void forget(std::string_view user, Clock::time_point now);

 private:
  struct Entry {
    std::string channel;
    std::uint64_t sequence = 0;  // which record of the queue is this entry's
  };
  struct Recorded {
    Clock::time_point at;
    std::string key;
    std::uint64_t sequence = 0;
  };
  // Called with mutex_ held.
  void expire(Clock::time_point now);
  // The user's entry after the expiry, taken out when `remove` is set.
  std::optional<std::string> look_up(std::string_view user, Clock::time_point now, bool remove);

  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> by_user_;
  // Every record in the order written; one whose entry was replaced or forgotten no longer
  // matches its entry's sequence and is skipped when it expires.
  std::deque<Recorded> recorded_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace korvane::channel_invitations

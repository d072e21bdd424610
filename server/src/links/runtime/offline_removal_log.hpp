#pragma once
// The offline-message removals (message 10503, "<user> <date> <time> <sender> <body>") this
// server made or applied, with the servers each has reached. Every server keeps a copy of every
// mailbox and a message read at login goes out as such a removal; a server that was down or cut
// off when it went out would keep its copy unread and deliver it again. So a link that forms is
// sent the kept removals that have not reached a server it joins, and an identical removal that
// arrives again is neither applied a second time nor passed on. Lives in the link state, behind
// the link-state lock; plain functions that never wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "wire_message.hpp"

namespace korvane::server_link {

struct LinkState;

inline constexpr std::uint16_t kOfflineRemovalType = 10503;

class OfflineRemovalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKept = 1024;
  static constexpr auto kKeptFor = std::chrono::hours(24);

  // Keeps the removal as reaching `reached` now; false, nothing kept, when an identical one is
  // kept already (it was applied here before).
  bool record(const protocol::WireMessage& removal, std::set<std::string> reached, Clock::time_point now);

  // The kept removals that have not reached one of `joined`, oldest first; from now on they
  // count as having reached all of them.
  std::vector<protocol::WireMessage> take_for(const std::set<std::string>& joined, Clock::time_point now);

  std::size_t size() const { return removals_.size(); }

 private:
  struct Removal {
    protocol::WireMessage message;
    std::set<std::string> reached;
    Clock::time_point at;
  };
  void expire(Clock::time_point now);

  std::deque<Removal> removals_;  // the oldest first
};

// The servers a flood from here reaches now: the synchronized neighbours and the servers behind
// them. Called with the link-state lock held.
std::set<std::string> flooded_server_names(const LinkState& state);

}  // namespace korvane::server_link

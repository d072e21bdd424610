#pragma once
// Race action: the checked channel's operators changed on two linked servers in the same instant,
// both commands naming one user.

#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_rosters.hpp"

namespace korvane::test_helpers {

// With `one` an operator: the first server's operator gives operator status to `one` and `two`
// (which changes only two's), the second's takes one's. Every server of the part then lists the
// same operators, two among them.
inline void race_channel_operators(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, true);
  if (!pair) return race_channel_joins(c);
  constexpr std::uint16_t kOp = 10204;
  constexpr std::uint16_t kDeop = 10205;
  const std::string one = c.token('o');
  const std::string two = c.token('p');
  race_roster(
      c, pair->first, pair->second, kOp, one, [&](const ChannelRoster& r) { return roster_holds(r.operators, one); },
      kOp, one + " " + two, kDeop, one, [&](const ChannelRoster& r) { return roster_holds(r.operators, two); });
}

}  // namespace korvane::test_helpers

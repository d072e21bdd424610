#pragma once
// Race action: the checked channel's bans changed on two linked servers in the same instant: a
// ban on one, a clear of every ban on the other.

#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_rosters.hpp"

namespace korvane::test_helpers {

// With a ban on `one`: the first server's operator bans `two`, the second's clears every ban.
// Every server of the part then lists the same bans, one's not among them.
inline void race_channel_bans(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, false);
  if (!pair) return race_channel_joins(c);
  constexpr std::uint16_t kBan = 422;
  constexpr std::uint16_t kBanClear = 424;
  const std::string one = c.token('b');
  const std::string two = c.token('d');
  // A ban on a name is kept as "<name>!*".
  race_roster(
      c, pair->first, pair->second, kBan, one,
      [&](const ChannelRoster& r) { return roster_holds(r.bans, one + "!*"); }, kBan, two, kBanClear, "",
      [&](const ChannelRoster& r) { return !roster_holds(r.bans, one + "!*"); });
}

}  // namespace korvane::test_helpers

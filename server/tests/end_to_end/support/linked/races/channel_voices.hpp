#pragma once
// Race action: voices in the checked channel (when it is moderated) changed on two linked servers
// in the same instant, both commands naming one user.

#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_rosters.hpp"

namespace korvane::test_helpers {

// With `one` voiced: the first server's operator takes one's voice, the second's gives a voice
// to `one` and `two` (which changes only two's). Every server of the part then lists the same
// voices, two among them.
inline void race_channel_voices(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, true);
  if (!pair) return race_channel_joins(c);
  constexpr std::uint16_t kVoice = 10211;
  constexpr std::uint16_t kDevoice = 10212;
  const std::string one = c.token('v');
  const std::string two = c.token('w');
  race_roster(
      c, pair->first, pair->second, kVoice, one, [&](const ChannelRoster& r) { return roster_holds(r.voices, one); },
      kDevoice, one, kVoice, one + " " + two, [&](const ChannelRoster& r) { return roster_holds(r.voices, two); });
}

}  // namespace korvane::test_helpers

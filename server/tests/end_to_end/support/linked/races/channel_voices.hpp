#pragma once
// Race action: voices in the checked channel changed on two linked servers in the same instant,
// both commands naming one user.

#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_rosters.hpp"

namespace korvane::test_helpers {

// With `one` voiced: the first server's operator takes one's voice, the second's gives a voice
// to `one` and `two` (which changes only two's). Every server of the part then lists the same
// voices, two among them. Voices count only in a moderated channel: one that is not is made
// moderated for the race and then made as it was again.
inline void race_channel_voices(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, true);
  if (!pair) return race_channel_joins(c);
  constexpr std::uint16_t kVoice = 10211;
  constexpr std::uint16_t kDevoice = 10212;
  constexpr std::uint16_t kMode = 10209;
  const bool moderated = pair->before.moderated;
  const auto set_moderated = [&](bool on) {
    std::string listed;
    ASSERT_TRUE(c.servers_[pair->first]->observer->send(kMode, std::string(c.kChannel) + (on ? " +m" : " -m")));
    ASSERT_TRUE(rosters_agree(c, pair->first, [&](const ChannelRoster& r) { return r.moderated == on; }, listed))
        << c.where() << "the servers do not agree that " << c.kChannel << " is " << (on ? "" : "not ")
        << "moderated:" << listed << "\n" << c.logs();
  };
  if (!moderated) {
    ASSERT_NO_FATAL_FAILURE(set_moderated(true));
  }
  const std::string one = c.token('v');
  const std::string two = c.token('w');
  ASSERT_NO_FATAL_FAILURE(race_roster(
      c, pair->first, pair->second, kVoice, one, [&](const ChannelRoster& r) { return roster_holds(r.voices, one); },
      kDevoice, one, kVoice, one + " " + two, [&](const ChannelRoster& r) { return roster_holds(r.voices, two); }));
  if (!moderated) {
    ASSERT_NO_FATAL_FAILURE(set_moderated(false));
  }
}

}  // namespace korvane::test_helpers

#pragma once
// The race actions on channels: one row each (its name, its weight in the race mode's draw, the
// action).

#include "linked/races/channel_bans.hpp"
#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_modes.hpp"
#include "linked/races/channel_operators.hpp"
#include "linked/races/channel_settings.hpp"
#include "linked/races/channel_voices.hpp"
#include "linked/races/racing_network_checker.hpp"
#include "linked/races/topics.hpp"

namespace korvane::test_helpers {

inline constexpr RaceAction kChannelRaces[] = {
    {"joins from every server", 7, race_channel_joins},
    {"two topics at once", 2, race_topics},
    {"two mode changes at once", 2, race_channel_modes},
    {"two operator changes at once", 2, race_channel_operators},
    {"two voice changes at once", 2, race_channel_voices},
    {"two ban changes at once", 2, race_channel_bans},
    {"two member limits at once", 2, race_channel_limits},
    {"two levels at once", 2, race_channel_levels},
};

}  // namespace korvane::test_helpers

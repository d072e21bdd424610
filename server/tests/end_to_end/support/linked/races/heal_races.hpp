#pragma once
// The race actions that split the network, change state on both sides and heal it, or change
// one entry twice at once beside another server: one row each (its name, its weight in the race
// mode's draw, the action). What each holds the servers to is chosen in heal_checks.hpp.

#include "linked/races/channel_ban_and_unban.hpp"
#include "linked/races/racing_network_checker.hpp"
#include "linked/races/split_and_heal.hpp"

namespace korvane::test_helpers {

inline constexpr RaceAction kHealRaces[] = {
    {"changes on both sides of a split, then the heal", 3, race_split_and_heal},
    {"a channel ban and its removal at once beside another server's ban", 2, race_channel_ban_and_unban},
};

}  // namespace korvane::test_helpers

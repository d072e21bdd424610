#pragma once
// The race actions on users and their accounts: one row each (its name, its weight in the race
// mode's draw, the action).

#include "linked/races/ban_and_unban.hpp"
#include "linked/races/muzzle_and_unmuzzle.hpp"
#include "linked/races/racing_network_checker.hpp"
#include "linked/races/twin_level_change.hpp"
#include "linked/races/twin_login.hpp"
#include "linked/races/twin_password_change.hpp"
#include "linked/races/twin_registration.hpp"

namespace korvane::test_helpers {

inline constexpr RaceAction kUserRaces[] = {
    {"one name logged in on two servers", 9, race_twin_login},
    {"one name registered on two servers", 2, race_twin_registration},
    {"one name banned on one server and unbanned on another", 2, race_ban_and_unban},
    {"one user muzzled on one server and unmuzzled on another", 2, race_muzzle_and_unmuzzle},
    {"one account's level set on two servers", 2, race_twin_level_change},
    {"one account's password set on two servers", 2, race_twin_password_change},
};

}  // namespace korvane::test_helpers

#pragma once
// The race actions on messages and transfers: one row each (its name, its weight in the race
// mode's draw, the action).

#include "linked/races/guild_names.hpp"
#include "linked/races/message_with_login.hpp"
#include "linked/races/offline_read_while_down.hpp"
#include "linked/races/racing_network_checker.hpp"
#include "linked/races/transfer.hpp"

namespace korvane::test_helpers {

inline constexpr RaceAction kMessageRaces[] = {
    {"message with its sender's login", 7, race_message_with_sender_login},
    {"message with its receiver's login", 7, race_message_with_recipient_login},
    {"guild user by both its names", 7, race_guild_names},
    {"download as the file is shared", 5, race_transfer},
    {"offline message read while its copy is down", 4, race_offline_read_while_down},
};

}  // namespace korvane::test_helpers

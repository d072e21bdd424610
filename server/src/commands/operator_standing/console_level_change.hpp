#pragma once
// A level change run as the console user, for the administrator's level actions: the console
// user (the admin console's chat identity) is the acting operator at the Console level under its
// current nickname, through the one level-change operation. Runs in its caller's task.

#include <cstdint>
#include <string>

#include "commands/operator_standing/standing_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::operator_standing {

// Applied, Refused and Abandoned as the level change answered; NoConsoleUser when the service
// holds no console user or it has no nickname (nothing changes then).
enum class ConsoleLevelChange : std::uint8_t { Applied, Refused, Abandoned, NoConsoleUser };

// `target` is the user's name as text; `level` the new level, written as signed decimal.
rt::Awaitable<ConsoleLevelChange> run_console_level_change(StandingContext context, std::string target,
                                                           std::int64_t level);

}  // namespace korvane::operator_standing

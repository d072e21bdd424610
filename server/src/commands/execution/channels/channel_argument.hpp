#pragma once
// The channel a client command names, resolved as a join resolves it: with the prepend-hash
// switch on, "lobby" means "#lobby" wherever a join of "lobby" would enter "#lobby" (no channel
// "lobby", a channel "#lobby"). The pump applies it to every kind whose first argument (or, for
// a part, whole payload) is a channel name, before the kind's arm runs.

#include "commands/execution/execution_frame.hpp"

namespace korvane::command_execution {

// Rewrites the channel argument, and the payload that carries it first, to the name meant.
void resolve_channel_argument(const ExecutionFrame& frame, SessionCommand& command);

}  // namespace korvane::command_execution

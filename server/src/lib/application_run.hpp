#pragma once
// The serve sequence: the one asynchronous operation that serve runs to completion on the
// runtime. It prepares and locks the data root, opens main.sqlite, catches the termination
// signals, rolls the activity counters every minute, serves until a shutdown is requested,
// checkpoints and releases everything; its value is the process exit code. The start-up wiring
// of the services extends it step by step.

#include "lib/commands/serve_arguments.hpp"
#include "rt/task.hpp"

namespace korvane::lib {

rt::Awaitable<int> run_application(ServeArguments arguments);

}  // namespace korvane::lib

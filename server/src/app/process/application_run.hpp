#pragma once
// The serve sequence: the one asynchronous operation that serve runs to completion on the
// runtime; its value is the process exit code. It opens and locks the data root, applies a
// staged restore, opens main.sqlite, binds the admin console, starts the service, the backup
// task and the workers that belong to the process, builds the admin router, catches the
// termination signals, serves the console, waits for the stop and stops everything in order.
// Calls into subsystems go through the service bindings; an empty slot is the subsystem's
// absence.

#include "app/process/commands/serve_arguments.hpp"
#include "app/process/serve_run/serve_env.hpp"
#include "app/process/serve_run/service_bindings.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::lib {

rt::Awaitable<int> run_application(ServeArguments arguments, ServiceBindings bindings, ServeEnv env);

}  // namespace korvane::lib

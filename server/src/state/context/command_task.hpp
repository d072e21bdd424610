#pragma once
// spawn_command_task: how command execution runs part of a command as a task of its own. The
// task gets its own clone of the session runtime context and the values it is given, moved in;
// it is started at once and nobody waits for it (its join handle is dropped), so the command
// that started it can answer and end meanwhile. Include it only where a command starts such a
// task (it brings in the runtime's task header).

#include <utility>

#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

// `body` is a plain coroutine function (not a capturing lambda: the captures would not live in
// the task's frame) called as body(context clone, values...).
template <class Body, class... Values>
void spawn_command_task(rt::IoContextRef where, const SessionRuntimeContext& context, Body body, Values... values) {
  (void)rt::spawn(where, body(clone_session_runtime_context(context), std::move(values)...));
}

}  // namespace korvane::runtime_bootstrap

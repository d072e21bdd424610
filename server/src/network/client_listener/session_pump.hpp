#pragma once
// The registered-session pump of one endpoint: takes the commands of the endpoint's sessions
// from its command queue in order and runs each through command execution, nearly always as a
// task of its own: the capacity notice inline, logins and share-list frames at once without a
// slot, every other command once it holds one of the endpoint's handler slots. A command task
// that fails ends the pump, which aborts every other command task.

#include <cstdint>
#include <functional>
#include <memory>

#include "commands/handler_slot/handler_slot.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/notify.hpp"

namespace korvane::open_nap_listener {

// Command execution with its session runtime context: copying it clones the context, so each
// command task runs on a clone of its own. The scope is the command's handler slot (null where
// the command runs without one).
using ExecuteCommand =
    std::function<rt::Awaitable<void>(open_nap_session::SessionCommand, handler_slot::HandlerSlotScope*)>;

enum class CommandRoute : std::uint8_t { Inline, Login, Share, General };

// Kind 90 inline; kinds 0, 2, 3, 4, 5, 10 and 13 as logins; kind 78 of a share-list frame type
// (100, 102, 110, 870, 10300) as a share command; everything else in a handler slot.
CommandRoute route_command(const open_nap_session::SessionCommand& command);

enum class PumpResult : std::uint8_t { Drained, Failed };

// Drained once the queue has closed and every command task has finished; Failed as soon as a
// command task ends by an unhandled failure or by cancellation. `workers` is the number of
// handler slots.
rt::Awaitable<PumpResult> drive_registered_sessions(ExecuteCommand execute,
                                                    rt::mpsc::Receiver<open_nap_session::SessionCommand> queue,
                                                    std::uint64_t workers);
// The same over a slot pool and a failure signal shared with the sessions that run commands
// themselves (open_nap_session::SessionCommandRunner): a notification on `failures` ends the
// pump Failed as a failed command task of its own does.
rt::Awaitable<PumpResult> drive_registered_sessions(ExecuteCommand execute,
                                                    rt::mpsc::Receiver<open_nap_session::SessionCommand> queue,
                                                    handler_slot::HandlerSlots slots,
                                                    std::shared_ptr<rt::Notify> failures);

}  // namespace korvane::open_nap_listener

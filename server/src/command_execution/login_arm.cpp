#include "command_execution/command_arms.hpp"

namespace korvane::command_execution {

// The login pipeline is not wired in yet: the command is dropped, which closes the session's
// login-answer queue, and the session ends as its login channel closed.
rt::Awaitable<void> run_login_arm(ExecutionFrame, SessionCommand) { co_return; }

}  // namespace korvane::command_execution

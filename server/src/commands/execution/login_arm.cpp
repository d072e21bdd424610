#include "commands/execution/command_arms.hpp"
#include "commands/login/pipeline/login_pipeline.hpp"
#include "commands/offline_messages/offline_message_commands.hpp"

namespace korvane::command_execution {

// The login pipeline answers on the session's login-answer queue, never through a reply slot.
// Not a coroutine: the pipeline's own coroutine takes every argument, so the login keeps no
// frame of this step (with a copy of the command in it) while it runs.
rt::Awaitable<void> run_login_arm(ExecutionFrame frame, SessionCommand command) {
  login_pipeline::LoginOptions options;
  options.unregistered_wallop = frame.execution().unregistered_wallop;
  if (frame.execution().offline_messages) {
    options.offline_deliveries = frame.execution().offline_messages->login_deliveries;
    options.offline_services = frame.execution().offline_messages;
  }
  // The context every login shares, held through the execution context that owns it.
  auto shared = std::shared_ptr<const runtime_bootstrap::SessionRuntimeContext>(frame.context, &frame.runtime());
  return login_pipeline::execute_login_command(std::move(shared), frame.execution().handlers, std::move(command),
                                               frame.slot, std::move(options));
}

}  // namespace korvane::command_execution

// Kinds 19, 22 to 27, 38, 45, 46 and 86: the user queries
// (command_execution/user_queries/), answered through the command's reply slot.

#include <utility>

#include "command_execution/command_arms.hpp"
#include "command_execution/reply_slot.hpp"
#include "command_execution/user_queries/user_queries.hpp"

namespace korvane::command_execution {

rt::Awaitable<void> run_user_query_arm(ExecutionFrame frame, SessionCommand command) {
  auto slot = take_reply_slot<FrameList>(command);
  if (!slot) co_return;
  const auto& execution = frame.execution();
  user_queries::QueryContext context{execution.runtime, execution.handlers, execution.reserved_names,
                                     execution.write_line};
  auto running = user_queries::run_user_query(std::move(context), std::move(command));
  auto answer = co_await std::move(running);
  if (!answer) {
    std::move(*slot).abort();
    co_return;
  }
  (void)std::move(*slot).send(std::move(*answer));
}

}  // namespace korvane::command_execution

// Kind 75: MsgServ's extension messages (list all, the unread ones as private messages, write,
// delete one, clear). Unlike the MsgServ verbs, they work whether MsgServ's switch is on or off.

#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"

namespace korvane::command_execution {

ExecutionAnswer run_offline_messages(ExecutionFrame frame, SessionCommand command) {
  if (!command.handle || !frame.execution().offline_messages) co_return FrameList{};
  offline_messages::OfflineActor actor{*command.handle, command.utf8};
  auto running = offline_messages::run_offline_message_command(frame.execution().offline_messages,
                                                               command.message_type, command.payload, actor);
  FrameList frames = co_await std::move(running);
  co_return std::move(frames);
}

}  // namespace korvane::command_execution

// Kind 75: MsgServ's extension messages (list all, the unread ones as private messages, write,
// delete one, clear). Unlike the MsgServ verbs, they work whether MsgServ's switch is on or off.

#include <utility>

#include "command_execution/command_arms.hpp"
#include "command_execution/reply_slot.hpp"

namespace korvane::command_execution {

rt::Awaitable<void> run_offline_messages(ExecutionFrame frame, SessionCommand command) {
  auto slot = take_reply_slot<FrameList>(command);
  if (!slot) co_return;
  if (!command.handle || !frame.execution().offline_messages) {
    (void)std::move(*slot).send({});
    co_return;
  }
  offline_messages::OfflineActor actor{*command.handle, command.utf8};
  auto running = offline_messages::run_offline_message_command(frame.execution().offline_messages,
                                                               command.message_type, command.payload, actor);
  FrameList frames = co_await std::move(running);
  (void)std::move(*slot).send(std::move(frames));
}

}  // namespace korvane::command_execution

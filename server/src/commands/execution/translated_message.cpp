// Nested execution of the message a typed command stands for.

#include "commands/execution/translated_message.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "network/client_session/session/client_commands.hpp"
#include "rt/sync/oneshot.hpp"

namespace korvane::command_execution {

rt::Awaitable<FramesAnswer> execute_nested_for_frames(ExecutionFrame outer, SessionCommand command) {
  if (open_nap_session::kind_row(command.kind).reply != open_nap_session::ReplyShape::Frames) co_return FrameList{};
  auto [sender, receiver] = rt::oneshot::channel<FrameList>();
  command.reply = std::move(sender);
  auto running = execute_nested_command(std::move(outer), std::move(command));
  co_await std::move(running);
  auto answered = receiver.try_recv();
  if (!answered) co_return std::nullopt;
  co_return std::move(*answered);
}

rt::Awaitable<FramesAnswer> execute_translated_message(ExecutionFrame outer, NestedOrigin origin,
                                                       TranslatedMessage message) {
  using namespace open_nap_session;
  const ClientCommandRow* row = find_client_command(message.type, CommandPhase::LoggedIn);
  if (row == nullptr) co_return FrameList{};
  LoggedInView view;
  view.registered = origin.session;
  view.utf8 = origin.utf8;
  view.client_address = origin.address;
  view.now = std::chrono::steady_clock::now();
  view.unix_now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const protocol::WireMessage frame{.type = message.type, .payload = std::move(message.payload)};
  auto decision = decide_client_frame(*row, view, frame, std::nullopt);
  // A member the command needs is missing: the session would have ended over this frame.
  if (std::holds_alternative<MemberMissing>(decision)) co_return std::nullopt;
  auto* plan = std::get_if<CommandPlan>(&decision);
  if (plan == nullptr) co_return FrameList{};
  SessionCommand command = std::move(plan->command);
  command.notice_target = std::move(origin.notice_target);
  auto running = execute_nested_for_frames(std::move(outer), std::move(command));
  co_return co_await std::move(running);
}

}  // namespace korvane::command_execution

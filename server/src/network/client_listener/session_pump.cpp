#include "network/client_listener/session_pump.hpp"

#include <variant>

#include <boost/asio/this_coro.hpp>

#include "rt/tasks/select.hpp"
#include "rt/tasks/task_set.hpp"

namespace korvane::open_nap_listener {
namespace {

using open_nap_session::SessionCommand;
using open_nap_session::SessionCommandKind;

bool failed(const rt::TaskSet<void>::Outcome& outcome) { return !outcome.has_value(); }

// Waits for every task of the set; false as soon as one failed.
rt::Awaitable<bool> drain(rt::TaskSet<void>& tasks) {
  while (!tasks.empty()) {
    auto next = co_await tasks.join_next();
    if (next && failed(*next)) co_return false;
  }
  co_return true;
}

rt::Awaitable<void> run_command(ExecuteCommand execute, SessionCommand command) {
  co_await execute(std::move(command), nullptr);
}

}  // namespace

CommandRoute route_command(const SessionCommand& command) {
  switch (command.kind) {
    case SessionCommandKind::CapacityNotice:
      return CommandRoute::Inline;
    case SessionCommandKind::Login:
    case SessionCommandKind::PasswordCheck:
    case SessionCommandKind::ChangePassword:
    case SessionCommandKind::SetUserPassword:
    case SessionCommandKind::SetUserLevel:
    case SessionCommandKind::RegisterUser:
    case SessionCommandKind::GhostRequest:
      return CommandRoute::Login;
    case SessionCommandKind::ShareFrame:
      switch (open_nap_session::share_frame_type(command).value_or(0)) {
        case 100: case 102: case 110: case 870: case 10300:
          return CommandRoute::Share;
        default:
          return CommandRoute::General;
      }
    default:
      return CommandRoute::General;
  }
}

rt::Awaitable<PumpResult> drive_registered_sessions(ExecuteCommand execute,
                                                    rt::mpsc::Receiver<SessionCommand> queue,
                                                    std::uint64_t workers) {
  co_return co_await drive_registered_sessions(std::move(execute), std::move(queue),
                                               handler_slot::HandlerSlots(workers), std::make_shared<rt::Notify>());
}

rt::Awaitable<PumpResult> drive_registered_sessions(ExecuteCommand execute,
                                                    rt::mpsc::Receiver<SessionCommand> queue,
                                                    handler_slot::HandlerSlots slots,
                                                    std::shared_ptr<rt::Notify> failures) {
  const auto where = co_await boost::asio::this_coro::executor;
  // Without command execution every command is taken and dropped, which closes its reply.
  if (!execute) execute = [](SessionCommand, handler_slot::HandlerSlotScope*) -> rt::Awaitable<void> { co_return; };
  // Declared in reverse order of the drain, so that a failure drops (and aborts) them all.
  rt::TaskSet<void> login;
  rt::TaskSet<void> share;
  rt::TaskSet<void> general;
  while (true) {
    // A set's branch is never ready while the set is empty, which is the same as skipping it.
    auto event = co_await rt::select_biased(general.join_next_branch(), share.join_next_branch(),
                                            login.join_next_branch(), failures->notified(), queue.recv_branch());
    const bool task_failed = (event.index() == 0 && failed(std::get<0>(event))) ||
                             (event.index() == 1 && failed(std::get<1>(event))) ||
                             (event.index() == 2 && failed(std::get<2>(event))) || event.index() == 3;
    if (task_failed) co_return PumpResult::Failed;
    if (event.index() < 4) continue;
    auto received = std::move(std::get<4>(event));
    if (!received) break;  // every sender is gone
    SessionCommand command = std::move(*received);
    switch (route_command(command)) {
      case CommandRoute::Inline:
        co_await execute(std::move(command), nullptr);
        break;
      case CommandRoute::Login:
        login.spawn(where, run_command(execute, std::move(command)));
        break;
      case CommandRoute::Share:
        share.spawn(where, run_command(execute, std::move(command)));
        break;
      case CommandRoute::General: {
        // The command and its context clone move together into the slot task's one allocation.
        auto work = [execute, command = std::make_shared<SessionCommand>(std::move(command))](
                        handler_slot::HandlerSlotScope* scope) -> rt::Awaitable<void> {
          co_await execute(std::move(*command), scope);
        };
        handler_slot::spawn_in_handler_slot(where, slots, std::move(work), general);
        break;
      }
    }
  }
  const bool general_ok = co_await drain(general);
  if (!general_ok) co_return PumpResult::Failed;
  const bool share_ok = co_await drain(share);
  if (!share_ok) co_return PumpResult::Failed;
  const bool login_ok = co_await drain(login);
  co_return login_ok ? PumpResult::Drained : PumpResult::Failed;
}

}  // namespace korvane::open_nap_listener

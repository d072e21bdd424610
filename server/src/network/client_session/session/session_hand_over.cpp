// The hand-over of a session's commands to the command queue or a free handler slot, and the
// waits for their replies, while the connection stays served.
#include "network/client_session/session/client_session.hpp"

#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "network/client_session/session/ncp/session_waits.hpp"
#include "network/client_session/outbound/outbound_path.hpp"
#include "rt/fatal.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace asio = boost::asio;

namespace {

using ExitKind = SessionExitReason::Kind;

template <class Permit>
SessionStep send_on_permit(Permit& permit, SessionCommand&& command) {
  if (!permit) return SessionExitReason::of(ExitKind::EventQueueClosed);
  std::move(*permit).send(std::move(command));
  return std::nullopt;
}

// The handler slot a queued login races the command queue for; absent for every other hand-over
// and without a runner that could start the command.
using CommandSlotBranch = rt::OptionalBranch<rt::AcquireBranch>;

CommandSlotBranch no_command_slot() { return CommandSlotBranch(); }

// Hands the command to the command queue. Waits for a slot while reading input; the shutdown
// signal comes first, then `second` (the login timer before login, the backpressure signal
// after it), whose firing ends the wait with `second_reason`, then a handler slot from
// `make_slot`, which starts the command beside the session instead of sending it.
template <class Second, class Slot>
rt::Awaitable<SessionStep> session_send_command(SessionRecord& record, SessionCommand&& command, Second make_second,
                                                ExitKind second_reason, Slot make_slot) {
  const auto where = co_await asio::this_coro::executor;
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(), make_second(), make_slot(),
                                            record.commands.reserve_branch(), record.outbound.egress_branch(),
                                            session_serving_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return SessionExitReason::of(ExitKind::Shutdown);
      case 1:
        co_return SessionExitReason::of(second_reason);
      case 2: {
        auto& granted = std::get<2>(event);
        if (!granted) rt::fatal(handler_slot::kSlotsNeverClosed);
        record.command_tasks.start_in_slot(record.connection.command_runner, where, command, std::move(*granted));
        co_return std::nullopt;
      }
      case 3:
        co_return send_on_permit(std::get<3>(event), std::move(command));
      case 4:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<4>(event)))) co_return refused;
        break;
      default:
        if (auto ended = session_serving_take_input(record, std::get<5>(event))) co_return ended;
    }
  }
}

// Not a coroutine, nor is hand_over_session_command: the send's wait is the hand-over's only
// frame. The command stays where the caller keeps it, and the caller awaits the send at once.
template <class Slot>
rt::Awaitable<SessionStep> session_send_raced(SessionRecord& record, SessionCommand&& command, Slot make_slot) {
  if (session_pre_login(record)) {
    const auto deadline = record.login_timer_at;
    return session_send_command(
        record, std::move(command), [deadline] { return rt::sleep_until_branch(deadline); }, ExitKind::EventQueueFull,
        make_slot);
  }
  return session_send_command(
      record, std::move(command), [&record] { return record.outbound.backpressure_signal().changed_branch(); },
      ExitKind::Backpressure, make_slot);
}

// The hand-over without the race: only the queue's slot, egress and input.
rt::Awaitable<SessionStep> session_send_plain(SessionRecord& record, SessionCommand&& command) {
  while (true) {
    auto event = co_await rt::select_biased(record.commands.reserve_branch(), record.outbound.egress_branch(),
                                            session_serving_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return send_on_permit(std::get<0>(event), std::move(command));
      case 1:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<1>(event)))) co_return refused;
        break;
      default:
        if (auto ended = session_serving_take_input(record, std::get<2>(event))) co_return ended;
    }
  }
}

// The rest of the wait for a command's reply once the client closed its end: the command it sent
// before it left is still carried out as its own, and the session ends after it, so that what the
// command changes (a message kept for a user who is not online, and passed on to the linked
// servers) happens while its sender is still online, and the linked servers hear of the sender's
// logout only after it. Nobody reads the reply; what the client is sent meanwhile is dropped.
template <class T>
rt::Awaitable<std::expected<T, SessionExitReason>> finish_command_after_close(SessionRecord& record,
                                                                            rt::oneshot::Receiver<T>& reply,
                                                                            SessionExitReason closed) {
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(), reply.recv_branch(),
                                            record.outbound.egress_branch());
    switch (event.index()) {
      case 0:
        co_return std::unexpected(SessionExitReason::of(ExitKind::Shutdown));
      case 1:
        co_return std::unexpected(closed);
      default:
        break;
    }
  }
}

// Waits for a command's reply while the connection stays served.
template <class T>
rt::Awaitable<std::expected<T, SessionExitReason>> session_await_reply(SessionRecord& record, rt::oneshot::Receiver<T>& reply) {
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(),
                                            record.outbound.backpressure_signal().changed_branch(),
                                            reply.recv_branch(), record.outbound.egress_branch(),
                                            session_serving_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return std::unexpected(SessionExitReason::of(ExitKind::Shutdown));
      case 1:
        co_return std::unexpected(SessionExitReason::of(ExitKind::Backpressure));
      case 2: {
        auto& answered = std::get<2>(event);
        if (!answered) co_return std::unexpected(SessionExitReason::of(ExitKind::Io));
        co_return std::move(*answered);
      }
      case 3:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<3>(event)))) {
          co_return std::unexpected(*refused);
        }
        break;
      default:
        if (auto ended = session_serving_take_input(record, std::get<4>(event))) {
          if (ended->kind == ExitKind::PeerClosed) co_return co_await finish_command_after_close(record, reply, *ended);
          co_return std::unexpected(*ended);
        }
    }
  }
}


}  // namespace

rt::Awaitable<SessionStep> hand_over_queued_login(SessionRecord& record) {
  const std::unique_ptr<SessionCommand> command = std::move(record.login->queued);
  // A handler slot freed while the login waits runs it beside the session at once: in a burst
  // the endpoint's slots would otherwise sit idle while the logins queue for the pump.
  const auto& runner = record.connection.command_runner;
  auto login_slot = [&runner] {
    return runner && runner->execute ? CommandSlotBranch(runner->slots.acquire_branch()) : CommandSlotBranch();
  };
  co_return co_await session_send_raced(record, std::move(*command), login_slot);
}

rt::Awaitable<SessionStep> hand_over_session_command(SessionRecord& record, SessionCommand&& command, bool raced) {
  if (raced) return session_send_raced(record, std::move(command), no_command_slot);
  return session_send_plain(record, std::move(command));
}

rt::Awaitable<std::expected<std::vector<protocol::Bytes>, SessionExitReason>> await_frames_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::vector<protocol::Bytes>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<std::expected<std::optional<protocol::Bytes>, SessionExitReason>> await_optional_bytes_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::optional<protocol::Bytes>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<std::expected<std::variant<protocol::Bytes, SessionExitReason>, SessionExitReason>> await_frame_or_exit_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::variant<protocol::Bytes, SessionExitReason>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<std::expected<std::variant<PasswordCheckAnswer, SessionExitReason>, SessionExitReason>>
await_password_check_reply(SessionRecord& record,
                           rt::oneshot::Receiver<std::variant<PasswordCheckAnswer, SessionExitReason>>& reply) {
  co_return co_await session_await_reply(record, reply);
}
}  // namespace korvane::open_nap_session

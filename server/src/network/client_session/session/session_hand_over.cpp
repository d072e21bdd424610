// The hand-over of a session's commands to the command queue or a login slot, and the waits for
// their replies, while the connection stays served.
#include "network/client_session/session/client_session.hpp"

#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "network/client_session/session/ncp/session_waits.hpp"
#include "network/client_session/outbound/outbound_path.hpp"
#include "rt/fatal.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace {

using ExitKind = SessionExitReason::Kind;

template <class Permit>
SessionStep send_on_permit(Permit& permit, SessionCommand&& command) {
  if (!permit) return SessionExitReason::of(ExitKind::EventQueueClosed);
  std::move(*permit).send(std::move(command));
  return std::nullopt;
}

// Hands the command to the command queue. Waits for room while reading input; the shutdown
// signal comes first, then `second` (the login timer before login, the backpressure signal
// after it), whose firing ends the wait with `second_reason`.
template <class Second>
rt::Awaitable<SessionStep> session_send_command(SessionRecord& record, SessionCommand&& command, Second make_second,
                                                ExitKind second_reason) {
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(), make_second(),
                                            record.commands.reserve_branch(), record.outbound.egress_branch(),
                                            session_serving_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return SessionExitReason::of(ExitKind::Shutdown);
      case 1:
        co_return SessionExitReason::of(second_reason);
      case 2:
        co_return send_on_permit(std::get<2>(event), std::move(command));
      case 3:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<3>(event)))) co_return refused;
        break;
      default:
        if (auto ended = session_serving_take_input(record, std::get<4>(event))) co_return ended;
    }
  }
}

// Not a coroutine, nor is hand_over_session_command: the send's wait is the hand-over's only
// frame. The command stays where the caller keeps it, and the caller awaits the send at once.
rt::Awaitable<SessionStep> session_send_raced(SessionRecord& record, SessionCommand&& command) {
  if (session_pre_login(record)) {
    const auto deadline = record.login_timer_at;
    return session_send_command(
        record, std::move(command), [deadline] { return rt::sleep_until_branch(deadline); }, ExitKind::EventQueueFull);
  }
  return session_send_command(
      record, std::move(command), [&record] { return record.outbound.backpressure_signal().changed_branch(); },
      ExitKind::Backpressure);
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
        if (auto ended = session_serving_take_input(record, std::get<4>(event))) co_return std::unexpected(*ended);
    }
  }
}

// The wait of a login for a slot of its endpoint's login pool, until the login time limit.
rt::Awaitable<SessionStep> wait_for_login_slot(SessionRecord& record, SessionCommand&& command) {
  const auto where = co_await boost::asio::this_coro::executor;
  const auto& runner = record.connection.command_runner;
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(),
                                            rt::sleep_until_branch(record.login_timer_at),
                                            runner->login_slots.acquire_branch(), record.outbound.egress_branch(),
                                            session_serving_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return SessionExitReason::of(ExitKind::Shutdown);
      case 1:
        co_return SessionExitReason::of(ExitKind::EventQueueFull);
      case 2: {
        auto& granted = std::get<2>(event);
        if (!granted) rt::fatal(handler_slot::kSlotsNeverClosed);
        record.command_tasks.start_login_in_slot(runner, where, command, std::move(*granted));
        co_return std::nullopt;
      }
      case 3:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<3>(event)))) co_return refused;
        break;
      default:
        if (auto ended = session_serving_take_input(record, std::get<4>(event))) co_return ended;
    }
  }
}

}  // namespace

rt::Awaitable<SessionStep> hand_over_queued_login(SessionRecord& record) {
  const std::unique_ptr<SessionCommand> command = std::move(record.login->queued);
  const auto& runner = record.connection.command_runner;
  if (runner && runner->execute) co_return co_await wait_for_login_slot(record, std::move(*command));
  co_return co_await session_send_raced(record, std::move(*command));
}

rt::Awaitable<SessionStep> hand_over_session_command(SessionRecord& record, SessionCommand&& command, bool raced) {
  if (raced) return session_send_raced(record, std::move(command));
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

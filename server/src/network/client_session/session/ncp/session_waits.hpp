#pragma once
// The waits of the session's NCP and share work: each keeps the connection served while it
// waits (the shutdown signal first, then the backpressure signal, the awaited event, the egress
// queue and the input), the same way as every command hand-over of the session. Socket-facing
// code only.

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "bytes.hpp"
#include "network/client_session/session/session_record.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::open_nap_session {

using NcpStep = std::optional<SessionExitReason>;

// From the session's main code: the input branch of a command wait and the handling of what it
// gives and one run written to the client (a command goes through `hand_over_session_command`).
ReadBranch session_serving_input_branch(SessionRecord& record);
NcpStep session_serving_take_input(SessionRecord& record, const ReadOutcome& outcome);
rt::Awaitable<NcpStep> write_session_run(SessionRecord& record, const protocol::Bytes& run);
// Whether the session has not logged in yet: it awaits the login or the login's answer.
bool session_pre_login(const SessionRecord& record);

// The value of the branch that `make_branch` makes (made again for every round), or the reason
// the session ends while it waits.
template <class MakeBranch>
rt::Awaitable<std::expected<typename std::invoke_result_t<MakeBranch&>::Output, SessionExitReason>>
wait_serving_session(SessionRecord& record, MakeBranch make_branch) {
  using Result = std::expected<typename std::invoke_result_t<MakeBranch&>::Output, SessionExitReason>;
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(),
                                            record.outbound.backpressure_signal().changed_branch(), make_branch(),
                                            record.outbound.egress_branch(), session_serving_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return Result(std::unexpect, SessionExitReason::of(SessionExitReason::Kind::Shutdown));
      case 1:
        co_return Result(std::unexpect, SessionExitReason::of(SessionExitReason::Kind::Backpressure));
      case 2:
        co_return Result(std::in_place, std::move(std::get<2>(event)));
      case 3:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<3>(event)))) {
          co_return Result(std::unexpect, *refused);
        }
        break;
      default:
        if (auto ended = session_serving_take_input(record, std::get<4>(event))) co_return Result(std::unexpect, *ended);
    }
  }
}

// Runs `work` as a task of its own and waits for its result while the connection is served;
// none when the task ended without one. A session that ends meanwhile aborts the task.
template <class T>
rt::Awaitable<std::expected<std::optional<T>, SessionExitReason>> run_serving_session(SessionRecord& record,
                                                                                      rt::Awaitable<T> work) {
  auto [sender, receiver] = rt::oneshot::channel<T>();
  const auto where = co_await boost::asio::this_coro::executor;
  rt::JoinHandle<void> task = rt::spawn(where, [](rt::Awaitable<T> body, rt::oneshot::Sender<T> answer) -> rt::Awaitable<void> {
    T result = co_await std::move(body);
    (void)std::move(answer).send(std::move(result));
  }(std::move(work), std::move(sender)));
  const auto answer_branch = [&receiver] { return receiver.recv_branch(); };
  auto answered = co_await wait_serving_session(record, answer_branch);
  if (!answered) {
    task.abort();
    co_return std::unexpected(answered.error());
  }
  if (!*answered) co_return std::optional<T>();
  co_return std::optional<T>(std::move(**answered));
}

}  // namespace korvane::open_nap_session

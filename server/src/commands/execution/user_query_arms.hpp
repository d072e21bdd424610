#pragma once
// The user-query arms: the arm of each user-query kind (hot list, link speed and server of
// another user, statistics, version, friend list, own link speed and data port, message of the
// day) is its step of commands/user_queries/ run over a QueryContext copied from the
// execution context. A step's answer of none aborts the slot (only the friend list's failed
// registry lock gives one). Included by the command table only.

#include <type_traits>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::command_execution {

inline user_queries::QueryContext query_context_of(const ExecutionFrame& frame) {
  const auto& execution = frame.execution();
  return user_queries::QueryContext{execution.runtime, execution.handlers, execution.reserved_names,
                                    execution.write_line};
}

// A step that answers at once reads the command; one that waits owns its copies.
template <auto Step>
ExecutionAnswer run_user_query(ExecutionFrame frame, SessionCommand command) {
  user_queries::QueryContext context = query_context_of(frame);
  if constexpr (std::is_invocable_v<decltype(Step), const user_queries::QueryContext&, const SessionCommand&>) {
    co_return Step(context, command);
  } else {
    auto running = Step(std::move(context), std::move(command));
    co_return co_await std::move(running);
  }
}

// A step that reads the share store while it answers (the hot list's presence looks take the
// watched user's share count) runs on the blocking pool; the command waits for its answer.
template <auto Step>
ExecutionAnswer run_user_query_on_pool(ExecutionFrame frame, SessionCommand command) {
  const user_queries::QueryContext context = query_context_of(frame);
  auto answer = [&] { return Step(context, command); };
  co_return co_await rt::run_in_place(answer);
}

// The statistics read nothing of the command.
inline rt::Awaitable<user_queries::QueryAnswer> server_stats_query(user_queries::QueryContext context, SessionCommand) {
  return user_queries::run_server_stats(std::move(context));
}

}  // namespace korvane::command_execution

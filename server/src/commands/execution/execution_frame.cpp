// Nested execution, the pump's executor, the acting-session snapshot and the diagnostic line.

#include "commands/execution/execution_frame.hpp"

#include "state/observability/process_figures/process_figures.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <variant>


namespace korvane::command_execution {

rt::Awaitable<void> execute_nested_command(ExecutionFrame outer, SessionCommand command) {
  if (outer.depth >= kMaxNestingDepth) {
    write_execution_line(outer, "KORVANE_COMMAND_EXECUTION_DEGRADED error_id=nesting-too-deep");
    co_return;
  }
  ExecutionFrame inner{outer.context, outer.slot, static_cast<std::uint8_t>(outer.depth + 1)};
  co_await execute_session_command(std::move(inner), std::move(command));
}

open_nap_listener::ExecuteCommand command_executor(std::shared_ptr<const ExecutionContext> context) {
  return [context = std::move(context)](SessionCommand command,
                                        handler_slot::HandlerSlotScope* slot) -> rt::Awaitable<void> {
    return execute_session_command(ExecutionFrame{context, slot, 0}, std::move(command));
  };
}

ActingSnapshot snapshot_acting_session(const ExecutionFrame& frame, const SessionCommand& command) {
  const auto& registry = frame.runtime().session_registry;
  if (!command.handle || !registry) return std::unexpected(ActingSessionMissing::Absent);
  auto snapshot = registry->snapshot_session(*command.handle);
  if (!snapshot) return std::unexpected(ActingSessionMissing::Failed);
  if (!*snapshot) return std::unexpected(ActingSessionMissing::Absent);
  return std::move(**snapshot);
}

void write_execution_line(const ExecutionFrame& frame, std::string_view line) {
  observability::write_line_or_stderr(frame.context ? frame.context->write_line : DiagnosticLine{}, line);
}

}  // namespace korvane::command_execution

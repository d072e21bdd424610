// Nested execution, the pump's executor, the acting-session snapshot and the diagnostic line.

#include "commands/execution/execution_frame.hpp"

#include "state/observability/process_figures/process_figures.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "links/runtime/pending_user_publications.hpp"

namespace korvane::command_execution {
namespace {

// The acting user's name while a login or logout of it is still on its way to the linked
// servers; none without links, while nothing is on its way (one load, no lock), for the login
// itself and for a command of no session. The login was noted on its way before it was
// answered, so a command its session sent after the answer finds it here.
std::optional<std::string> unannounced_sender(const ExecutionContext& context, const SessionCommand& command) {
  const auto& publications = context.user_publications;
  if (!publications || !publications->any_pending()) return std::nullopt;
  if (command.kind == SessionCommandKind::Login || !command.handle) return std::nullopt;
  const auto& registry = context.runtime.session_registry;
  if (!registry) return std::nullopt;
  auto name = registry->display_name_of_session(*command.handle);
  if (!name || publications->settled(*name)) return std::nullopt;
  return name;
}

rt::Awaitable<void> execute_once_announced(ExecutionFrame frame, SessionCommand command, std::string sender) {
  auto announced = frame.context->user_publications->until_settled(std::move(sender));
  co_await handler_slot::release_handler_slot_while(frame.slot, std::move(announced));
  co_await execute_session_command(std::move(frame), std::move(command));
}

}  // namespace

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
    ExecutionFrame frame{context, slot, 0};
    if (auto sender = unannounced_sender(*context, command)) {
      return execute_once_announced(std::move(frame), std::move(command), std::move(*sender));
    }
    return execute_session_command(std::move(frame), std::move(command));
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

// Kinds 73, 74 and 77: the ignore-list commands, and the user ping and data-port error passed on
// to another user.

#include <optional>
#include <utility>
#include <variant>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/ignore_lists/ignore_lists.hpp"
#include "commands/transfer_relays/user_relays.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/context/command_task.hpp"

namespace korvane::command_execution {
namespace {

transfer_relays::UserRelayContext user_relay_context(const ExecutionFrame& frame) {
  const auto& handlers = frame.execution().handlers;
  transfer_relays::UserRelayContext context{handlers.lookup, frame.runtime().protocol_locale, {}};
  context.guild_notice = frame.runtime().guild_user_notices;
  context.write_line = [frame](std::string_view line) { write_execution_line(frame, line); };
  return context;
}

// The relay's request from the command's fields: the target, then the optional second field.
std::optional<transfer_relays::UserRelayRequest> user_relay_request(const SessionCommand& command) {
  if (!command.handle || !command.request || command.request->fields.empty()) return std::nullopt;
  const auto& fields = command.request->fields;
  transfer_relays::UserRelayRequest request;
  request.sender = *command.handle;
  request.target = std::string(fields[0].view());
  if (fields.size() > 1) request.text = std::string(fields[1].view());
  request.type = command.message_type;
  request.utf8 = command.utf8;
  return request;
}

ExecutionAnswer run_user_relay(ExecutionFrame frame, SessionCommand command, bool ping) {
  auto request = user_relay_request(command);
  if (!request) co_return FrameList{};
  auto context = user_relay_context(frame);
  auto relaying = ping ? transfer_relays::relay_ping(std::move(context), std::move(*request))
                       : transfer_relays::relay_data_port_error(std::move(context), std::move(*request));
  auto reply = co_await std::move(relaying);
  co_return reply ? std::move(*reply) : FrameList{};
}

// The ignore list's own task: it holds its clone of the context while the list goes out.
rt::Awaitable<void> stream_ignore_list_task(runtime_bootstrap::SessionRuntimeContext context,
                                            ignore_lists::IgnoreListStream stream) {
  (void)context;
  co_await ignore_lists::stream_ignore_list(std::move(stream));
}

}  // namespace

ExecutionAnswer run_user_ping(ExecutionFrame frame, SessionCommand command) {
  return run_user_relay(std::move(frame), std::move(command), true);
}

ExecutionAnswer run_data_port_error(ExecutionFrame frame, SessionCommand command) {
  return run_user_relay(std::move(frame), std::move(command), false);
}

rt::Awaitable<void> run_ignore_list(ExecutionFrame frame, SessionCommand command,
                                    open_nap_session::FrameStreamReply stream) {
  ignore_lists::IgnoreStreamSink sink = std::move(stream);
  const auto& runtime = frame.runtime();
  // A missing handle, request or registry ends the stream without an item.
  if (!command.handle || !command.request || !runtime.session_registry) co_return;
  ignore_lists::IgnoreCommand ignore;
  ignore.kind = static_cast<ignore_lists::IgnoreCommandKind>(command.request->kind);
  if (!command.request->fields.empty()) ignore.argument = std::string(command.request->fields[0].view());
  const auto settings = runtime_bootstrap::current_settings(runtime);  // per use: a save applies at once
  const ignore_lists::IgnoreCommandContext context{
      runtime.session_registry, settings ? settings->max_ignore_list_entries : std::uint16_t{0},
      static_cast<std::size_t>(runtime.frame_limit)};
  auto answer = ignore_lists::run_ignore_command(context, *command.handle, ignore, command.utf8);
  if (!answer) co_return;
  if (auto* single = std::get_if<protocol::Bytes>(&*answer)) {
    (void)sink.try_send(std::optional<protocol::Bytes>(std::move(*single)));
    co_return;
  }
  if (auto* list = std::get_if<ignore_lists::IgnoreListReply>(&*answer)) {
    // The list goes out from a task of its own, so a long list never holds the command.
    const rt::IoContextRef where = co_await rt::current_executor;
    runtime_bootstrap::spawn_command_task(where, runtime, stream_ignore_list_task,
                                          ignore_lists::IgnoreListStream{std::move(list->names), std::move(sink),
                                                                         command.utf8,
                                                                         static_cast<std::size_t>(runtime.frame_limit)});
  }
}

}  // namespace korvane::command_execution

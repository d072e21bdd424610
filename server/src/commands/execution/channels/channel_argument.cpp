#include "commands/execution/channels/channel_argument.hpp"

#include "state/channels/membership/registry/registry_queries.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {

void resolve_channel_argument(const ExecutionFrame& frame, SessionCommand& command) {
  const auto& runtime = frame.runtime();
  if (!runtime.channels || !runtime.cells.prepend_channel_hash || !runtime.cells.prepend_channel_hash->load()) return;
  const bool has_fields = command.request && !command.request->fields.empty();
  // A part carries the name alone as its payload; the others carry it as their first field.
  const std::string typed(has_fields ? command.request->fields[0].view() : command.payload.view());
  const auto decoded = protocol::decode_wire_text(typed, command.utf8);
  if (!decoded || decoded->empty()) return;
  const auto meant = channel_membership::channel_meant_by(runtime.channels->registry, *decoded, true);
  if (!meant || !*meant) return;
  // '#' is the same byte in every encoding a session may use, so the typed bytes keep theirs.
  if (has_fields) command.request->fields[0] = protocol::Bytes::joined({"#", typed});
  const std::string_view payload = command.payload.view();
  const bool payload_leads_with_it =
      payload.starts_with(typed) && (payload.size() == typed.size() || payload[typed.size()] == ' ');
  if (payload_leads_with_it) command.payload = protocol::Bytes::joined({"#", command.payload.view()});
}

}  // namespace korvane::command_execution

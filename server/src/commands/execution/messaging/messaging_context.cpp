#include "commands/execution/messaging/messaging_context.hpp"

#include <utility>

namespace korvane::command_execution {

private_messages::PrivateMessageContext private_message_context_of(const ExecutionFrame& frame) {
  const auto& runtime = frame.runtime();
  const auto& cells = runtime.cells;
  private_messages::PrivateMessageContext context;
  context.lookup = frame.execution().handlers.lookup;
  context.locale = runtime.protocol_locale;
  context.byte_limit = cells.private_message_byte_limit;
  context.rtf_enabled = cells.channel_rtf_enabled;
  context.msgserv_enabled = cells.msgserv_enabled;
  context.level_names = cells.level_names;
  context.consent_enabled = runtime.consent.settings.enabled;
  context.consent_reply_name = runtime.login_message.sender;
  context.queue_checks = frame.execution().queue_request_checks;
  if (auto services = frame.execution().offline_messages) {
    context.offline_write = [services](private_messages::OfflineMessageRequest request) {
      offline_messages::MsgServWrite write{std::move(request.sender), std::move(request.recipient),
                                          std::move(request.text),
                                          protocol::Bytes::from_string(std::move(request.relay_payload)),
                                          request.sender_utf8};
      return offline_messages::write_msgserv_message(services, std::move(write));
    };
  }
  context.guild_presence = runtime.guild_user_present;
  context.guild_relay = runtime.guild_private_messages;
  context.write_line = [frame](std::string_view line) { write_execution_line(frame, line); };
  return context;
}

std::string message_request_field(const SessionCommand& command, std::size_t index) {
  if (!command.request || command.request->fields.size() <= index) return {};
  return std::string(command.request->fields[index].view());
}

bool records_consent_replies(const ExecutionFrame& frame) {
  const auto& consent = frame.runtime().consent;
  return consent.store && consent.settings.enabled;
}

}  // namespace korvane::command_execution

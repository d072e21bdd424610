#include "messages/pass_through.hpp"

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {

Decoded<Bytes> decode_set_config_variable(const WireMessage& message) {
  return decode_whole_payload(message, kSetConfigVariableType);
}

Decoded<Bytes> decode_console_command(const WireMessage& message) {
  return decode_whole_payload(message, kConsoleCommandType);
}

Decoded<Bytes> decode_client_blocklist(const WireMessage& message) {
  return decode_whole_payload(message, kClientBlocklistType);
}

Decoded<Bytes> decode_all_remote_variables(const WireMessage& message) {
  return decode_whole_payload(message, kAllRemoteVariablesType);
}

Decoded<Bytes> decode_link_remote_disconnect(const WireMessage& message) {
  return decode_whole_payload(message, kLinkRemoteDisconnectType);
}

std::optional<std::expected<Bytes, FrameError>> answer_resume_request(
    const WireMessage& message, std::size_t max_payload) {
  if (message.type != kResumeRequestType) return std::nullopt;
  return bytes_frame(kResumeReplyType, {}, max_payload);
}

std::optional<std::expected<Bytes, FrameError>> answer_zero_counters_request(
    const WireMessage& message, std::size_t max_payload) {
  if (message.type != kZeroCountersRequestType) return std::nullopt;
  return bytes_frame(kZeroCountersReplyType, "0 0 0 0 0", max_payload);
}

}  // namespace korvane::protocol

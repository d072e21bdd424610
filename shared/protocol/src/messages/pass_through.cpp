#include "messages/pass_through.hpp"

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {

Decoded<Bytes> decode_set_config_variable(const WireMessage& message) {
  return decode_whole_payload(message, 810);
}

Decoded<Bytes> decode_console_command(const WireMessage& message) {
  return decode_whole_payload(message, 8109);
}

Decoded<Bytes> decode_message_8123(const WireMessage& message) {
  return decode_whole_payload(message, 8123);
}

Decoded<Bytes> decode_message_8127(const WireMessage& message) {
  return decode_whole_payload(message, 8127);
}

Decoded<Bytes> decode_link_message_8004(const WireMessage& message) {
  return decode_whole_payload(message, 8004);
}

std::optional<std::expected<Bytes, FrameError>> answer_resume_request(
    const WireMessage& message, std::size_t max_payload) {
  if (message.type != 215) return std::nullopt;
  return bytes_frame(217, {}, max_payload);
}

std::optional<std::expected<Bytes, FrameError>> answer_message_10123(const WireMessage& message,
                                                                     std::size_t max_payload) {
  if (message.type != 10123) return std::nullopt;
  return bytes_frame(10124, "0 0 0 0 0", max_payload);
}

}  // namespace korvane::protocol

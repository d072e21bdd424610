#include "messages/ghost.hpp"

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {

Decoded<GhostCommand, GhostRefusal> decode_ghost_command(const WireMessage& message) {
  if (message.type != kGhostType) return NotThisMessage{};
  if (message.payload.empty()) return GhostRefusal::EmptyPayload;
  const Arguments arguments(message.payload);
  if (arguments.size() < 2) return GhostRefusal::TooFewArguments;
  return GhostCommand{arguments[0], SecretBytes::take_from(arguments[1])};
}

std::expected<Bytes, FrameError> encode_ghost_reply(std::size_t max_payload) {
  return bytes_frame(kGhostType, {}, max_payload);
}

}  // namespace korvane::protocol

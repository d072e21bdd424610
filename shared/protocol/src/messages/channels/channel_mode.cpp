#include "messages/channels/channel_mode.hpp"

#include "arguments.hpp"
#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

Bytes copy_of(const Bytes& bytes) { return Bytes::copy_of(bytes.view()); }

Decoded<ChannelWithReason> decode_channel_with_reason(const WireMessage& message,
                                                      std::uint16_t type) {
  if (message.type != type) return NotThisMessage{};
  const auto& payload = message.payload;
  std::size_t i = 0;
  while (i < payload.size() && is_ascii_whitespace(payload[i])) ++i;
  if (i == payload.size()) return Refused{};
  const std::size_t channel_start = i;
  while (i < payload.size() && !is_ascii_whitespace(payload[i])) ++i;
  const auto channel = payload.slice(channel_start, i - channel_start);
  while (i < payload.size() && is_ascii_whitespace(payload[i])) ++i;
  auto reason = payload.slice(i);
  const auto text = reason.view();
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
      text.substr(1, text.size() - 2).find('"') == std::string_view::npos) {
    reason = reason.slice(1, text.size() - 2);
  }
  return ChannelWithReason{copy_of(channel), copy_of(reason)};
}

}  // namespace

Decoded<ChannelWithReason> decode_clear_channel(const WireMessage& message) {
  return decode_channel_with_reason(message, kClearChannelType);
}

Decoded<ChannelWithReason> decode_drop_channel(const WireMessage& message) {
  return decode_channel_with_reason(message, kDropChannelType);
}

Decoded<ChannelMode> decode_channel_mode(const WireMessage& message) {
  if (message.type != kChannelModeType) return NotThisMessage{};
  const auto words = split_ascii_words(message.payload);
  if (words.empty()) return Refused{};
  ChannelMode mode{copy_of(words[0]), {}};
  for (std::size_t i = 1; i < words.size(); ++i) mode.modes.push_back(copy_of(words[i]));
  return mode;
}

Decoded<LinkedChannelClear> decode_linked_channel_clear(const WireMessage& message) {
  if (message.type != kLinkChannelClearType) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < 2) return NotThisMessage{};
  return LinkedChannelClear{arguments[0], arguments[1]};
}

Decoded<LinkedChannelMode> decode_linked_channel_mode(const WireMessage& message) {
  if (message.type != kLinkChannelModeType) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < 1) return NotThisMessage{};
  return LinkedChannelMode{arguments[0], arguments.rest_or_empty(1)};
}

Decoded<Bytes> decode_server_allowed_request(const WireMessage& message) {
  return decode_whole_payload(message, kServerAllowedType);
}

Decoded<SecretBytes> decode_server_reboot_request(const WireMessage& message) {
  if (message.type != kServerRebootType) return NotThisMessage{};
  return SecretBytes::take_from(message.payload);
}

std::optional<std::expected<Bytes, FrameError>> encode_echo_frame(const WireMessage& message,
                                                                  std::size_t max_payload) {
  if (message.type != kEchoType) return std::nullopt;
  return encode_frame(message, max_payload);
}

}  // namespace korvane::protocol

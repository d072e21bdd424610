#include "messages/ignore_list.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kIgnoreKinds{TypeKind<IgnoreListKind>{320, IgnoreListKind::Show},
                                  TypeKind<IgnoreListKind>{322, IgnoreListKind::Add},
                                  TypeKind<IgnoreListKind>{323, IgnoreListKind::Remove},
                                  TypeKind<IgnoreListKind>{326, IgnoreListKind::Clear}};

}  // namespace

Decoded<IgnoreListCommand> decode_ignore_list_command(const WireMessage& message) {
  const auto kind = kind_for_type(kIgnoreKinds, message.type);
  if (!kind) return NotThisMessage{};
  if (*kind == IgnoreListKind::Show || *kind == IgnoreListKind::Clear) {
    return IgnoreListCommand{*kind, {}};
  }
  if (message.payload.empty()) return Refused{};
  return IgnoreListCommand{*kind, message.payload};
}

std::expected<Bytes, FrameError> encode_text_message(std::uint16_t type, std::string_view text,
                                                     std::size_t max_payload) {
  return bytes_frame(type, text, max_payload);
}

}  // namespace korvane::protocol

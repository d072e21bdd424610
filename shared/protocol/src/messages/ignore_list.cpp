#include "messages/ignore_list.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kIgnoreKinds{
    TypeKind<IgnoreListKind>{kIgnoreListShowType, IgnoreListKind::Show},
    TypeKind<IgnoreListKind>{kIgnoreAddType, IgnoreListKind::Add},
    TypeKind<IgnoreListKind>{kIgnoreRemoveType, IgnoreListKind::Remove},
    TypeKind<IgnoreListKind>{kIgnoreClearType, IgnoreListKind::Clear}};

}  // namespace

Decoded<IgnoreListCommand> decode_ignore_list_command(const WireMessage& message) {
  const auto kind = kind_for_type(kIgnoreKinds, message.type);
  if (!kind) return NotThisMessage{};
  if (*kind == IgnoreListKind::Show || *kind == IgnoreListKind::Clear) {
    return IgnoreListCommand{*kind, {}};
  }
  if (message.payload.empty()) return Refused{};
  return IgnoreListCommand{*kind, Bytes::copy_of(message.payload.view())};
}

std::expected<Bytes, FrameError> encode_text_message(std::uint16_t type, std::string_view text,
                                                     std::size_t max_payload) {
  return bytes_frame(type, text, max_payload);
}

}  // namespace korvane::protocol

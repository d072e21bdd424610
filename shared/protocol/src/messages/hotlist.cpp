#include "messages/hotlist.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kHotlistKinds{TypeKind<HotlistKind>{kHotlistAddType, HotlistKind::Add},
                                   TypeKind<HotlistKind>{kHotlistRemoveType, HotlistKind::Remove},
                                   TypeKind<HotlistKind>{kHotlistListType, HotlistKind::List}};

}  // namespace

Decoded<HotlistMessage> decode_hotlist_message(const WireMessage& message) {
  return decode_arguments_of_kind(message, kHotlistKinds, 1,
                                  [](HotlistKind kind, const Arguments& a) {
                                    return HotlistMessage{kind, Bytes::copy_of(a.payload().view())};
                                  });
}

std::expected<Bytes, FrameError> encode_hotlist_ack(std::string_view text,
                                                                  std::size_t max_payload) {
  return bytes_frame(kHotlistAckType, text, max_payload);
}

std::expected<Bytes, FrameError> encode_hotlist_error(std::string_view text,
                                                                    std::size_t max_payload) {
  return bytes_frame(kHotlistErrorType, text, max_payload);
}

WireMessage build_user_signon(std::string_view text, std::uint8_t speed) {
  return fields_message(kUserSignonType, {Field::text(text), Field::number(speed)});
}

std::expected<Bytes, FrameError> encode_user_signon(std::string_view text, std::uint8_t speed,
                                                    std::size_t max_payload) {
  return fields_frame(kUserSignonType, {Field::text(text), Field::number(speed)}, max_payload);
}

WireMessage build_user_signoff(std::string_view text) {
  return bytes_message(kUserSignoffType, text);
}

}  // namespace korvane::protocol

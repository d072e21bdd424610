#pragma once
// Hot-list messages: the client's add, remove and list requests (207, 208, 303) and the
// acknowledgement, error, sign-on and sign-off messages the server sends back. Pure codecs for
// sessions and the hot-list handlers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class HotlistKind : std::uint8_t { Add = 0, Remove = 1, List = 2 };  // 207, 208, 303

struct HotlistMessage {
  HotlistKind kind = HotlistKind::Add;
  Bytes payload;  // the user name: a copy, since a hot list keeps it
};

Decoded<HotlistMessage> decode_hotlist_message(const WireMessage& message);

[[nodiscard]] std::expected<Bytes, FrameError> encode_hotlist_ack(std::string_view text,
                                                                  std::size_t max_payload);  // 301
[[nodiscard]] std::expected<Bytes, FrameError> encode_hotlist_error(
    std::string_view text,
    std::size_t max_payload);  // 302
// 209: text speed.
WireMessage build_user_signon(std::string_view text, std::uint8_t speed);
[[nodiscard]] std::expected<Bytes, FrameError> encode_user_signon(std::string_view text,
                                                                  std::uint8_t speed,
                                                                  std::size_t max_payload);
WireMessage build_user_signoff(std::string_view text);  // 210

}  // namespace korvane::protocol

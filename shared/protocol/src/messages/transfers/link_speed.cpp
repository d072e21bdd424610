#include "messages/transfers/link_speed.hpp"

#include <array>

#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array<std::string_view, 11> kSpeedWords = {
    "Unknown", "14.4", "28.8",  "33.6", "56K", "ISDN-64K", "ISDN-128K",
    "Cable",   "DSL",  "T1",    "T3"};

}  // namespace

std::string_view link_speed_word(std::uint64_t speed) {
  return speed < kSpeedWords.size() ? kSpeedWords[speed] : kSpeedWords[0];
}

std::expected<Bytes, FrameError> encode_link_speed_reply(std::string_view user,
                                                                       std::uint8_t speed,
                                                                       std::size_t max_payload) {
  return fields_frame(kLinkSpeedReplyType, {Field::text(user), Field::number(speed)}, max_payload);
}

}  // namespace korvane::protocol

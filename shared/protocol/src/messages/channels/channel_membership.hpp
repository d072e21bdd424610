#pragma once
// Channel membership messages: join acknowledgement, members joining and leaving, member
// lists, topic and invitation (encoders), and the member-list request and kick (decoders).
// Pure codecs for the channel code, sessions and the link-event code.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {


struct ChannelUserListRequest {  // 830
  Bytes channel;
};

struct ChannelKick {  // 829
  Bytes channel;
  Bytes user;
  Bytes reason;  // the rest from the third argument; empty when there is none
};

Decoded<ChannelUserListRequest> decode_channel_user_list_request(const WireMessage& message);
Decoded<ChannelKick> decode_channel_kick(const WireMessage& message);

// 401, 405, 409 and the like: the channel name alone.
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_name_message(std::uint16_t type,
                                                                           std::string_view channel,
                                                                           std::size_t max_payload);
// 410: channel, one space, the topic as it stands (possibly empty).
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_topic(std::string_view channel,
                                                                    std::string_view topic,
                                                                    std::size_t max_payload);
// 406, 407, 825: channel user shared-files speed.
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_member_message(
    std::uint16_t type, std::string_view channel, std::string_view user, std::uint64_t shared_files,
    std::uint8_t speed, std::size_t max_payload);
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_user_list_entry(
    std::string_view channel, std::string_view user, std::uint64_t shared_files, std::uint8_t speed,
    std::size_t max_payload);
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_user_list_end(
    std::size_t max_payload);  // 830
// 430: inviter channel "topic" 0 0 (the topic is not escaped).
WireMessage encode_channel_invite(std::string_view inviter, std::string_view channel,
                                  std::string_view topic);

}  // namespace korvane::protocol

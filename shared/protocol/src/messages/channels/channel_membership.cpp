#include "messages/channels/channel_membership.hpp"

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {

Decoded<ChannelUserListRequest> decode_channel_user_list_request(const WireMessage& message) {
  return decode_arguments(message, kChannelUserListType, 1,
                          [](const Arguments& a) { return ChannelUserListRequest{a[0]}; });
}

Decoded<ChannelKick> decode_channel_kick(const WireMessage& message) {
  return decode_arguments(message, kChannelKickType, 2, [](const Arguments& a) {
    return ChannelKick{a[0], a[1], a.rest_or_empty(2)};
  });
}

std::expected<Bytes, FrameError> encode_channel_name_message(std::uint16_t type,
                                                             std::string_view channel,
                                                             std::size_t max_payload) {
  return bytes_frame(type, channel, max_payload);
}

std::expected<Bytes, FrameError> encode_channel_topic(std::string_view channel,
                                                                    std::string_view topic,
                                                                    std::size_t max_payload) {
  return fields_frame(kChannelTopicType, {Field::text(channel), Field::text(topic)}, max_payload);
}

std::expected<Bytes, FrameError> encode_channel_member_message(
    std::uint16_t type, std::string_view channel, std::string_view user, std::uint64_t shared_files,
    std::uint8_t speed, std::size_t max_payload) {
  return fields_frame(type,
                      {Field::text(channel), Field::text(user), Field::number(shared_files),
                       Field::number(speed)},
                      max_payload);
}

std::expected<Bytes, FrameError> encode_channel_user_list_entry(std::string_view channel,
                                                                std::string_view user,
                                                                std::uint64_t shared_files,
                                                                std::uint8_t speed,
                                                                std::size_t max_payload) {
  return encode_channel_member_message(kChannelUserListEntryType, channel, user, shared_files,
                                       speed, max_payload);
}

std::expected<Bytes, FrameError> encode_channel_user_list_end(std::size_t max_payload) {
  return bytes_frame(kChannelUserListType, {}, max_payload);
}

WireMessage encode_channel_invite(std::string_view inviter, std::string_view channel,
                                  std::string_view topic) {
  return fields_message(kChannelInviteType,
                        {Field::text(inviter), Field::text(channel), Field::quoted(topic),
                         Field::text("0"), Field::text("0")});
}

}  // namespace korvane::protocol

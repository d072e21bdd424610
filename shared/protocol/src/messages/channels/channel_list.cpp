#include "messages/channels/channel_list.hpp"

#include "messages/message_encoding.hpp"

namespace korvane::protocol {

std::expected<Bytes, FrameError> encode_channel_list_end(std::size_t max_payload) {
  return bytes_frame(kChannelListType, {}, max_payload);
}

std::expected<Bytes, FrameError> encode_channel_list_entry(std::string_view channel,
                                                                         std::uint64_t members,
                                                                         std::string_view topic,
                                                                         std::size_t max_payload) {
  return fields_frame(kChannelListEntryType,
                      {Field::text(channel), Field::number(members), Field::text(topic)},
                      max_payload);
}

std::expected<Bytes, FrameError> encode_all_channels_list_end(std::size_t max_payload) {
  return bytes_frame(kAllChannelsListType, {}, max_payload);
}

std::expected<Bytes, FrameError> encode_all_channels_list_entry(const AllChannelsEntry& entry,
                                                                std::size_t max_payload) {
  return fields_frame(
      kAllChannelsListEntryType,
      {Field::text(entry.channel), Field::number(entry.first), Field::number(entry.second),
       Field::number(entry.third), Field::number(entry.fourth), Field::wire_argument(entry.topic)},
      max_payload);
}

}  // namespace korvane::protocol

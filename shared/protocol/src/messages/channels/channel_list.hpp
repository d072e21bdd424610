#pragma once
// Channel list replies: the 618 entries and 617 end of the channel list, and the 828 entries
// and 827 end of the all-channels list. Pure encoders for command execution.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "bytes.hpp"
#include "frame.hpp"

namespace korvane::protocol {

[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_list_end(
    std::size_t max_payload);  // 617
// 618: channel member-count topic; the topic as it stands, spaces and all.
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_list_entry(std::string_view channel,
                                                                         std::uint64_t members,
                                                                         std::string_view topic,
                                                                         std::size_t max_payload);

[[nodiscard]] std::expected<Bytes, FrameError> encode_all_channels_list_end(
    std::size_t max_payload);  // 827
// 828: channel, four numbers, then the topic by the wire-argument quoting rule. What the
// numbers hold is the channel-list handler's choice.
struct AllChannelsEntry {
  std::string_view channel;
  std::uint64_t first = 0;
  std::uint8_t second = 0;
  std::uint8_t third = 0;
  std::uint16_t fourth = 0;
  std::string_view topic;
};
[[nodiscard]] std::expected<Bytes, FrameError> encode_all_channels_list_entry(
    const AllChannelsEntry& entry, std::size_t max_payload);

}  // namespace korvane::protocol

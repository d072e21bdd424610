#pragma once
// Channel text from a sender who is not among the channel's local members (a guild peer's
// user): delivered to the local members under the channel's own byte limit and written to the
// channel log, as text from a linked server is.

#include <cstdint>
#include <expected>
#include <string_view>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/traffic/channel_text.hpp"

namespace korvane::channel_list {

struct OutsideChannelText {
  std::uint16_t message_type = 403;  // 403 public text, 824 an emote with its text in double quotes
  std::string_view sender;
  bool cloaked = false;
  std::string_view channel;
  std::string_view text;  // UTF-8
  channel_membership::ChannelTextLineWriter write_line;
};

[[nodiscard]] std::expected<void, channel_membership::ChannelTextFailure> deliver_channel_text_from_outside(
    const ChannelListService& channels, const OutsideChannelText& request);

}  // namespace korvane::channel_list

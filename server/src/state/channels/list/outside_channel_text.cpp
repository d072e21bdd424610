#include "state/channels/list/outside_channel_text.hpp"

namespace korvane::channel_list {

std::expected<void, channel_membership::ChannelTextFailure> deliver_channel_text_from_outside(
    const ChannelListService& channels, const OutsideChannelText& request) {
  const auto held = channels.policy.held();
  channel_membership::RemoteChannelText text;
  text.message_type = request.message_type;
  text.sender = request.sender;
  text.sender_cloaked = request.cloaked;
  text.channel = request.channel;
  text.text = request.text;
  text.utf8 = true;
  text.byte_limit = held ? held->max_channel_public_bytes : 0;
  text.write_line = request.write_line;
  return channel_membership::deliver_linked_channel_text(channels.registry, text);
}

}  // namespace korvane::channel_list

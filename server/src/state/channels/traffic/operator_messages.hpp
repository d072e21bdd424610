#pragma once
// Channel operator messages: text that a channel operator writes to the other channel operators
// of a channel only (the channel wallop 10208, the operator emote 8118), from a local sender or
// relayed by a linked server. The recipients are the local members that count as channel
// operators; the sender need not be a member. The frame style depends on the message and on the
// server's operator-notice style. A cloaked sender is "Operator" to operators below Moderator.
// Frames are shared per (encoding, sender view) and try-sent under the lock.

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "state/channels/traffic/channel_text.hpp"

namespace korvane::channel_membership {

// The refusals; nothing is delivered. The caller answers NoSuchChannel with NO_SUCH_CHANNEL and
// NotChannelOperator with PERMISSION_DENIED_BODY, the others with nothing.
enum class ChannelOperatorMessageError : std::uint8_t {
  NoSuchChannel = 1,
  NotChannelOperator = 2,
  UndecodableText = 3,
  NoCasedLetter = 4,  // an emote without any cased letter
};
using ChannelOperatorMessageFailure = std::variant<ChannelOperatorMessageError, ChannelMembershipError>;

struct ChannelOperatorMessage {
  std::string_view sender;
  std::uint64_t sender_level = 1;
  bool sender_cloaked = false;
  std::string_view channel;  // as received
  std::string_view text;     // as received
  std::string_view payload;  // as received (local senders only)
  bool utf8 = false;
  bool emote = false;             // 8118; clear for 10208
  bool ops_notice_style = false;  // operator messages as 404 notices
  ChannelTextLineWriter write_line;
};

[[nodiscard]] std::expected<ChannelTextDelivery, ChannelOperatorMessageFailure> deliver_channel_operator_message(
    const ChannelRegistry& registry, const ChannelOperatorMessage& message);

// The same from a linked server: the text tests come first, the channel log records it.
[[nodiscard]] std::expected<void, ChannelOperatorMessageFailure> deliver_linked_channel_operator_message(
    const ChannelRegistry& registry, const ChannelOperatorMessage& message);

}  // namespace korvane::channel_membership

#include "admin/console/console_frames/console_frames.hpp"

#include <array>
#include <cstdint>

#include "base/json/writer.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::console_bridge {
namespace {


struct RawParts {
  std::string_view channel;
  std::string_view sender;
  std::string_view text;
};

// "channel sender text": the first space ends the channel, the next the sender. None without
// the second space or with an empty part.
std::optional<RawParts> split_channel_text(std::string_view payload) {
  const auto first = payload.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = payload.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  RawParts parts{payload.substr(0, first), payload.substr(first + 1, second - first - 1), payload.substr(second + 1)};
  if (parts.channel.empty() || parts.sender.empty() || parts.text.empty()) return std::nullopt;
  return parts;
}

// "channel user rest": the user ends at the next space or the end; the rest may be empty.
std::optional<RawParts> split_membership(std::string_view payload) {
  const auto first = payload.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view after = payload.substr(first + 1);
  const auto second = after.find(' ');
  if (second == std::string_view::npos) return RawParts{payload.substr(0, first), after, {}};
  return RawParts{payload.substr(0, first), after.substr(0, second), after.substr(second + 1)};
}

std::optional<RawParts> split_topic(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  const auto space = payload.find(' ');
  RawParts parts{payload.substr(0, space), {}, {}};
  if (space != std::string_view::npos) parts.text = payload.substr(space + 1);
  if (parts.channel.empty()) return std::nullopt;
  return parts;
}

std::optional<RawParts> split_private(std::string_view payload) {
  const auto space = payload.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 == payload.size()) return std::nullopt;
  return RawParts{{}, payload.substr(0, space), payload.substr(space + 1)};
}

std::optional<ConsoleChannelMessage> decoded(const RawParts& parts, ConsoleMessageKind kind, bool utf8) {
  auto channel = protocol::decode_wire_text(parts.channel, utf8);
  auto sender = protocol::decode_wire_text(parts.sender, utf8);
  auto text = protocol::decode_wire_text(parts.text, utf8);
  if (!channel || !sender || !text) return std::nullopt;
  return ConsoleChannelMessage{std::move(*channel), std::move(*sender), std::move(*text), kind};
}

}  // namespace

std::optional<std::uint16_t> console_frame_type(std::string_view frame) {
  if (frame.size() < kConsoleFrameHeader) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(frame[2]) | static_cast<unsigned char>(frame[3]) << 8);
}

std::vector<std::string_view> split_console_frames(std::string_view frames) {
  std::vector<std::string_view> split;
  while (frames.size() >= kConsoleFrameHeader) {
    const std::size_t length = static_cast<unsigned char>(frames[0]) | static_cast<std::size_t>(static_cast<unsigned char>(frames[1])) << 8;
    if (frames.size() < kConsoleFrameHeader + length) break;
    split.push_back(frames.substr(0, kConsoleFrameHeader + length));
    frames.remove_prefix(kConsoleFrameHeader + length);
  }
  return split;
}

std::optional<ConsoleChannelMessage> decode_console_frame(std::string_view frame, bool utf8) {
  const auto found = console_frame_type(frame);
  if (!found) return std::nullopt;
  const std::uint16_t type = *found;
  const std::string_view payload = frame.substr(kConsoleFrameHeader);
  std::optional<RawParts> parts;
  ConsoleMessageKind kind = ConsoleMessageKind::Public;
  switch (type) {
    case protocol::kPublicMessageRelayType:
      parts = split_channel_text(payload);
      break;
    case protocol::kChannelEmoteType:
      parts = split_channel_text(payload);
      kind = ConsoleMessageKind::Emote;
      // An emote's text in double quotes loses them; a lone quote stays.
      if (parts && parts->text.size() >= 2 && parts->text.front() == '"' && parts->text.back() == '"') {
        parts->text = parts->text.substr(1, parts->text.size() - 2);
      }
      break;
    case protocol::kChannelMemberJoinedType:
      parts = split_membership(payload);
      kind = ConsoleMessageKind::Joined;
      break;
    case protocol::kChannelMemberLeftType:
      parts = split_membership(payload);
      kind = ConsoleMessageKind::Parted;
      break;
    case protocol::kChannelTopicType:
      parts = split_topic(payload);
      kind = ConsoleMessageKind::Topic;
      break;
    case protocol::kErrorMessageType:
      if (!payload.empty()) parts = RawParts{{}, {}, payload};
      kind = ConsoleMessageKind::Notice;
      break;
    case protocol::kPrivateMessageType:
      parts = split_private(payload);
      kind = ConsoleMessageKind::Private;
      break;
    default:
      break;
  }
  if (!parts) return std::nullopt;
  return decoded(*parts, kind, utf8);
}

std::string_view console_kind_word(ConsoleMessageKind kind) {
  static constexpr std::array<std::string_view, 8> kWords = {"public", "emote",  "joined",  "parted",
                                                             "topic",  "notice", "private", "read"};
  return kWords[static_cast<std::size_t>(kind)];
}

std::string encode_console_message_json(const ConsoleChannelMessage& message) {
  json::Writer writer;
  writer.begin_object();
  writer.key("channel");
  writer.string(message.channel);
  writer.key("kind");
  writer.string(console_kind_word(message.kind));
  if (!message.recipient.empty()) {
    writer.key("recipient");
    writer.string(message.recipient);
  }
  if (!message.record.empty()) {
    writer.key("record");
    writer.raw(message.record);
  }
  writer.key("sender");
  writer.string(message.sender);
  writer.key("text");
  writer.string(message.text);
  writer.end_object();
  // Every text came out of a strict decoder, so it is valid UTF-8.
  auto written = writer.finish();
  return written ? std::move(*written) : std::string("{}");
}

}  // namespace korvane::console_bridge

#pragma once
// What the console user receives, as the browser console shows it: one egress frame read into a
// console channel message (channel text, emote, join, part, topic, notice, private message) and
// the message's JSON. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/notices/console_channel_view.hpp"

namespace korvane::console_bridge {

using channel_notifications::ConsoleChannelMessage;
using channel_notifications::ConsoleMessageKind;

// The length and type in front of every frame's payload.
inline constexpr std::size_t kConsoleFrameHeader = 4;

// The message type of one complete client frame (its bytes 2 and 3, little-endian); none for a
// frame shorter than its 4-byte header.
[[nodiscard]] std::optional<std::uint16_t> console_frame_type(std::string_view frame);

// The whole frames laid end to end in one buffer (a batch of browse rows travels as one item),
// in order; a cut frame at the end is left out.
[[nodiscard]] std::vector<std::string_view> split_console_frames(std::string_view frames);

// One complete client frame (length, type, payload) read into a message; none for a frame the
// console does not show, one it cannot split, or one whose text does not decode (strict CP932,
// or UTF-8 when `utf8`).
[[nodiscard]] std::optional<ConsoleChannelMessage> decode_console_frame(std::string_view frame, bool utf8);

// "public", "emote", "joined", "parted", "topic", "notice", "private" or "read".
std::string_view console_kind_word(ConsoleMessageKind kind);

// {"channel":...,"kind":...,"sender":...,"text":...}, in that order; a private message the
// console user sent has "recipient" after "kind", a notice with a record has "record" (the
// record's JSON object) before "sender".
std::string encode_console_message_json(const ConsoleChannelMessage& message);

}  // namespace korvane::console_bridge

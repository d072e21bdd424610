#pragma once
// The console channel view: the broadcast through which the browser console follows what the
// console user receives in chat. One per server, made at start-up; publishing never waits, a
// message published while no console stream listens reaches no stream (the console's chat
// history keeps what a later page shows), and a stream that falls more than 256 messages behind
// loses the oldest ones.

#include <cstdint>
#include <memory>
#include <string>

#include "rt/sync/broadcast.hpp"

namespace korvane::channel_notifications {

// Read is no frame: a conversation read in one page, so that every other page shows it read.
enum class ConsoleMessageKind : std::uint8_t { Public, Emote, Joined, Parted, Topic, Notice, Private, Read };

// The frame that follows an operator notice to the console user in the same buffer: its payload
// is the notice's record (the operator notice's JSON object), from which the browser console tells
// the notice in its own language. No client is ever sent one: only the console user's session
// reads it, and its type is none of the protocol's.
inline constexpr std::uint16_t kConsoleNoticeRecordType = 0xFFFF;

// One thing the console user received, as the browser shows it; channel and sender are empty
// when the frame names none. A private message the console user sent names its recipient (and
// the console user as its sender); every other message has no recipient. A notice may carry its
// record (a JSON object's text, empty for none).
struct ConsoleChannelMessage {
  std::string channel;
  std::string sender;
  std::string text;
  ConsoleMessageKind kind = ConsoleMessageKind::Public;
  std::string recipient;
  std::string record;
  friend bool operator==(const ConsoleChannelMessage&, const ConsoleChannelMessage&) = default;
};

inline constexpr std::size_t kConsoleChannelRoom = 256;

// The shared publishing end; subscribers take their receivers from it.
using ConsoleChannelView = std::shared_ptr<const rt::broadcast::Sender<ConsoleChannelMessage>>;

ConsoleChannelView new_console_channel_view();

}  // namespace korvane::channel_notifications

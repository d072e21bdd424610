// What the console user's stream shows of each frame it receives: the split of every shown
// type, the frames it leaves out, strict decoding, and the event and JSON forms.

#include "admin/console/console_frames/console_frames.hpp"

#include <gtest/gtest.h>

#include "console_test_frames.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::console_bridge {
namespace {

using testing::wire_frame;

using K = ConsoleMessageKind;

TEST(DecodeConsoleFrame, SplitsEachShownTypeAndLeavesOutWhatItCannotSplit) {
  const struct {
    std::uint16_t type;
    std::string payload;
    std::optional<ConsoleChannelMessage> shown;
  } cases[] = {
      {404, "", std::nullopt},
      {404, "alice is not online", ConsoleChannelMessage{"", "", "alice is not online", K::Notice}},
      {205, "alice ", std::nullopt},
      {205, "alice", std::nullopt},
      {205, " hello", std::nullopt},
      {205, "alice two words", ConsoleChannelMessage{"", "alice", "two words", K::Private}},
      {403, "lobby alice hi there", ConsoleChannelMessage{"lobby", "alice", "hi there", K::Public}},
      {403, "lobby alice", std::nullopt},
      {403, "lobby alice ", std::nullopt},
      {824, "lobby alice \"waves\"", ConsoleChannelMessage{"lobby", "alice", "waves", K::Emote}},
      {824, "lobby alice \"", ConsoleChannelMessage{"lobby", "alice", "\"", K::Emote}},
      {824, "lobby alice \"waves", ConsoleChannelMessage{"lobby", "alice", "\"waves", K::Emote}},
      {406, "lobby alice", ConsoleChannelMessage{"lobby", "alice", "", K::Joined}},
      {406, "lobby alice 12 3", ConsoleChannelMessage{"lobby", "alice", "12 3", K::Joined}},
      {407, "lobby bob 0 0", ConsoleChannelMessage{"lobby", "bob", "0 0", K::Parted}},
      {406, "lobby", std::nullopt},
      {410, "lobby", ConsoleChannelMessage{"lobby", "", "", K::Topic}},
      {410, "lobby new topic", ConsoleChannelMessage{"lobby", "", "new topic", K::Topic}},
      {410, "", std::nullopt},
      {410, " topic", std::nullopt},
      {604, "alice User 10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_console_frame(wire_frame(c.type, c.payload), false), c.shown) << c.type << " " << c.payload;
  }
  EXPECT_EQ(decode_console_frame("\x01\x00\x94", false), std::nullopt);
}

TEST(DecodeConsoleFrame, DecodesStrictlyByTheTextFlag) {
  // 0x82 0xA0 is HIRAGANA A in CP932; a lone 0x82 is no CP932 text.
  EXPECT_EQ(decode_console_frame(wire_frame(205, "alice \x82\xA0"), false),
            (ConsoleChannelMessage{"", "alice", "\xE3\x81\x82", K::Private}));
  EXPECT_EQ(decode_console_frame(wire_frame(205, "alice \x82"), false), std::nullopt);
  EXPECT_EQ(decode_console_frame(wire_frame(404, "\xFF"), false), std::nullopt);
  // The same bytes as UTF-8 are no valid UTF-8 either; real UTF-8 passes with the flag.
  EXPECT_EQ(decode_console_frame(wire_frame(205, "alice \x82\xA0"), true), std::nullopt);
  EXPECT_EQ(decode_console_frame(wire_frame(205, "alice \xE3\x81\x82"), true),
            (ConsoleChannelMessage{"", "alice", "\xE3\x81\x82", K::Private}));
}

TEST(SplitConsoleFrames, CutsFramesLaidEndToEndAndLeavesOutACutOne) {
  const std::string first = wire_frame(212, "alice \"a.mp3\" 0 1 2 3 4");
  const std::string empty = wire_frame(213, "");
  const std::string cut = wire_frame(404, "cut short").substr(0, 7);
  EXPECT_EQ(split_console_frames(first + empty + cut), (std::vector<std::string_view>{first, empty}));
  EXPECT_TRUE(split_console_frames("\x01").empty());
}

TEST(ConsoleMessageJson, WritesTheMessageInItsKeyOrder) {
  const ConsoleChannelMessage message{"", "alice", "say \"hi\"\n", K::Private};
  EXPECT_EQ(encode_console_message_json(message),
            R"({"channel":"","kind":"private","sender":"alice","text":"say \"hi\"\n"})");
  // A private message the console user sent names its recipient; a read mark has no text.
  const ConsoleChannelMessage sent{"", "Admin", "hello", K::Private, "bob"};
  EXPECT_EQ(encode_console_message_json(sent),
            R"({"channel":"","kind":"private","recipient":"bob","sender":"Admin","text":"hello"})");
  const char* words[] = {"public", "emote", "joined", "parted", "topic", "notice", "private", "read"};
  for (std::uint8_t kind = 0; kind < 8; ++kind) {
    EXPECT_EQ(console_kind_word(static_cast<ConsoleMessageKind>(kind)), words[kind]);
  }
}

}  // namespace
}  // namespace korvane::console_bridge

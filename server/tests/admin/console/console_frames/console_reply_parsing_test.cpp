// Reading whois, who-was and browse answers for the console: the argument counts that decide
// which members are filled, numbers that do not read, and the browse rows that are skipped.

#include "admin/console/console_frames/console_reply_parsing.hpp"

#include <gtest/gtest.h>

#include "console_test_frames.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace korvane::console_bridge {
namespace {

using testing::wire_frame;

using console_replies::ConsoleWhoisDocument;

constexpr std::string_view kSixteen = R"(alice "Elite" 120 " lobby chat " Active 12 1 2 3 "nap v1" 7 8 10.0.0.1 6699 6700 x)";

TEST(ParseWhoisReply, ExactlySixteenArgumentsFillUpToTheSoftware) {
  const auto reply = parse_whois_reply(wire_frame(604, kSixteen), false);
  ASSERT_TRUE(reply);
  ConsoleWhoisDocument expected;
  expected.online = true;
  expected.name = "alice";
  expected.level = "Elite";
  expected.online_seconds = 120;
  expected.channels = "lobby chat";
  expected.status = "Active";
  expected.shared = 12;
  expected.downloads = 1;
  expected.uploads = 2;
  expected.speed = 3;
  expected.software = "nap v1";
  EXPECT_EQ(*reply, expected);

  const auto extended = parse_whois_reply(wire_frame(604, std::string(kSixteen) + " hub.example"), false);
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->total_downloads, 7u);
  EXPECT_EQ(extended->total_uploads, 8u);
  EXPECT_EQ(extended->ip, "10.0.0.1");
  EXPECT_EQ(extended->connecting_port, "6699");
  EXPECT_EQ(extended->data_port, "6700");
  EXPECT_EQ(extended->server, "hub.example");
}

TEST(ParseWhoisReply, RefusesShortOrOtherFramesAndLeavesOutNumbersThatDoNotRead) {
  EXPECT_FALSE(parse_whois_reply(wire_frame(604, "alice User 1 lobby Active 0 0 0 3"), false));
  EXPECT_FALSE(parse_whois_reply(wire_frame(605, "alice User"), false));
  EXPECT_FALSE(parse_whois_reply(wire_frame(404, "alice User 1"), false));
  EXPECT_FALSE(parse_whois_reply("\x00\x00", false));
  EXPECT_FALSE(parse_whois_reply(wire_frame(604, "alice User 1 lobby Active 0 0 0 3 \x82"), false));

  const auto odd = parse_whois_reply(wire_frame(604, R"(bob User +5 "" Idle - 18446744073709551616 x 256 nap)"), false);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->online_seconds, 5u);
  EXPECT_EQ(odd->channels, "");
  EXPECT_FALSE(odd->shared);
  EXPECT_FALSE(odd->downloads);
  EXPECT_FALSE(odd->uploads);
  EXPECT_FALSE(odd->speed);

  const auto gone = parse_whois_reply(wire_frame(605, "carol Leech 1700000000"), false);
  ASSERT_TRUE(gone);
  ConsoleWhoisDocument expected;
  expected.name = "carol";
  expected.level = "Leech";
  expected.last_seen = 1700000000;
  EXPECT_EQ(*gone, expected);
}

TEST(ParseConsoleNumber, TakesDigitsWithAnOptionalPlusWithinTheType) {
  EXPECT_EQ(parse_console_number("+80", 65535), 80u);
  EXPECT_EQ(parse_console_number("18446744073709551615", std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  for (const char* refused : {"", "+", "-1", "1 2", "0x10", "256"}) {
    EXPECT_FALSE(parse_console_number(refused, 255)) << refused;
  }
}

// A row written straight into the reply: the ASCII shortcut still escapes, other names decode
// in the session's encoding, and a row that does not read leaves the rows as they were.
TEST(AddBrowseEntry, WritesTheRowAsTheReplyHasIt) {
  struct Case {
    std::string name;  // as the wire has it
    bool utf8;
    std::optional<std::string> written;  // the JSON file name, none when the row is skipped
  };
  const Case cases[] = {
      {R"(C:\music\a b.mp3)", false, R"("C:\\music\\a b.mp3")"},
      {"ctl\x01.mp3", true, R"("ctl\u0001.mp3")"},
      {"\x82\xa0.mp3", false, "\"\xe3\x81\x82.mp3\""},
      {"\xe3\x81\x82.mp3", true, "\"\xe3\x81\x82.mp3\""},
      {"\x82\xa0.mp3", true, std::nullopt},
      {"\x82.mp3", false, std::nullopt},
  };
  for (const Case& c : cases) {
    console_replies::ConsoleBrowseRows rows;
    ASSERT_TRUE(rows.add(1, "first", 2, 3, 4));
    const std::string before(rows.text());
    const bool added = add_browse_entry(rows, wire_frame(212, "alice \"" + c.name + "\" 00 5000 128 44100 300"), c.utf8);
    EXPECT_EQ(added, c.written.has_value()) << c.name;
    EXPECT_EQ(rows.size(), c.written ? 2u : 1u) << c.name;
    const std::string expected =
        c.written ? before + R"(,{"bitrate":128,"filename":)" + *c.written + R"(,"frequency":44100,"seconds":300,"size":5000})"
                  : before;
    EXPECT_EQ(rows.text(), expected) << c.name;
  }
  console_replies::ConsoleBrowseRows rows;
  EXPECT_FALSE(add_browse_entry(rows, wire_frame(212, R"(alice "a.mp3" 00 5000 128 44100)"), false));
  EXPECT_FALSE(add_browse_entry(rows, wire_frame(212, R"(alice "a.mp3" 00 big 128 44100 300)"), false));
  EXPECT_FALSE(add_browse_entry(rows, wire_frame(213, R"(alice "a.mp3" 00 5000 128 44100 300)"), false));
  EXPECT_EQ(rows.size(), 0u);
  EXPECT_EQ(rows.text(), "");
}

}  // namespace
}  // namespace korvane::console_bridge

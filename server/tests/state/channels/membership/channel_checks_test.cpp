#include "state/channels/membership/channel_checks.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/membership/texts/channel_mode_text.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::ipv4;

TEST(ChannelChecks, BanTest) {
  struct Case {
    std::vector<std::string> bans;
    std::string_view nick;
    std::optional<std::uint32_t> address;
    bool expected;
  };
  const auto home = ipv4(10, 0, 0, 7);
  const auto away = ipv4(10, 0, 1, 7);
  const Case cases[] = {
      {{"*"}, "bob", home, false},  // a lone star never bans
      {{"**"}, "bob", home, true},  // two stars ban every nick
      {{"**"}, "", std::nullopt, true},
      {{"*!10.0.0.*"}, "bob", home, true},
      {{"*!10.0.0.*"}, "bob", away, false},
      {{"*!10.0.0.*"}, "bob", std::nullopt, false},  // IPv6 session: nick patterns only
      {{"bob"}, "BOB", away, true},
      {{"bob"}, "bobby", home, false},
      {{"bob!*"}, "Bob", std::nullopt, true},
      {{"?"}, "x", home, true},
      {{"?"}, "xy", home, false},
      {{"a*b*c"}, "aXbYbZc", home, true},  // backtracking past a wrong 'b'
      {{"a*bc"}, "abcbd", home, false},
      {{"carol", "*!*.0.0.7"}, "dave", home, true},  // a later mask decides
      {{"*!010.0.0.7"}, "dave", home, false},        // dotted decimal has no leading zeros
      {{"dave!192.*"}, "eve", ipv4(192, 168, 0, 1), true},  // nick misses, host bans
      {{}, "bob", home, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_banned_from_channel(c.bans, c.nick, c.address), c.expected)
        << (c.bans.empty() ? std::string("<none>") : c.bans.front()) << " vs " << c.nick;
  }
}

// A typed ban as a ban and an unban store it, and whom the stored entry bans.
TEST(ChannelChecks, TypedBanEntries) {
  struct Case {
    std::string_view typed;
    std::string_view stored;
    std::string_view nick;
    std::optional<std::uint32_t> address;
    bool banned;
  };
  const auto home = ipv4(10, 0, 0, 7);
  const Case cases[] = {
      {"*.*.*.*", "*!*", "bob", home, false},  // an address that constrains nothing bans nobody
      {"*.*", "*!*", "bob", home, false},
      {"!10.0.0.7", "*!10.0.0.7", "anyone", home, true},  // an empty user half is any user
      {"!10.0.0.7", "*!10.0.0.7", "anyone", ipv4(10, 0, 0, 8), false},
      {"10.0.0.*", "*!10.0.0.*", "anyone", home, true},  // an address pattern alone
      {"bob", "bob!*", "BOB", home, true},                // a plain name, at any address
      {"bob", "bob!*", "bobby", home, false},
      {"Bob!", "Bob!*", "bob", std::nullopt, true},  // an empty address half is any address
      {"a?c", "a?c!*", "ABC", home, true},
      {"a?c", "a?c!*", "abbc", home, false},
      {"x!10.0.0.*!y", "x!10.0.0.*!y", "x", home, true},  // split at the first '!'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " for " + std::string(c.nick));
    const std::string stored = channel_ban_entry(c.typed);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(is_banned_from_channel({stored}, c.nick, c.address), c.banned);
  }
}

TEST(ChannelChecks, BanTextsCompareWithoutAsciiCase) {
  const std::vector<std::string> list{"bob!*", "*!10.0.0.1", "BOB!*", "\xc3\x84!*"};
  EXPECT_EQ(position_ignoring_ascii_case(list, "Bob!*"), 0U);  // the first equal entry
  EXPECT_EQ(position_ignoring_ascii_case(list, "*!10.0.0.1"), 1U);
  EXPECT_FALSE(position_ignoring_ascii_case(list, "bob!").has_value());  // another length
  EXPECT_FALSE(contains_ignoring_ascii_case(list, "\xc3\xa4!*"));  // no fold beyond ASCII
  EXPECT_TRUE(contains_ignoring_ascii_case(list, "\xc3\x84!*"));
}

TEST(ChannelChecks, RtfCheck) {
  struct Case {
    std::string raw;
    bool utf8;
    bool allowed;
    bool expected;
  };
  const Case cases[] = {
      {"hello {\\rtf1 x}", false, false, false},
      {"{\\RTF}", false, false, true},       // case-sensitive
      {"\x81", false, false, false},         // CP932 lead byte alone does not decode
      {"\xff\xfe", true, false, false},      // invalid UTF-8
      {"\xff{\\rtf", true, true, true},      // anything goes when allowed
      {"plain", true, false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_rtf_check(c.raw, c.utf8, c.allowed), c.expected) << c.raw;
}

TEST(ChannelModeText, ChangesAndSummary) {
  EXPECT_EQ(format_channel_mode_changes(kModeTopic, kModePrivate), " +PRIVATE -TOPIC");
  EXPECT_EQ(format_channel_mode_changes(5, 5), "");
  EXPECT_EQ(format_channel_mode_changes(0, 15), " +PRIVATE +MODERATED +TOPIC +REGISTERED");
  EXPECT_EQ(format_channel_modes(0), "<empty>");
  EXPECT_EQ(format_channel_modes(kModeRegistered | kModeTopic), "+REGISTERED +TOPIC");
  EXPECT_EQ(format_channel_modes(15), "+REGISTERED +PRIVATE +MODERATED +TOPIC");
}

}  // namespace
}  // namespace korvane::channel_membership

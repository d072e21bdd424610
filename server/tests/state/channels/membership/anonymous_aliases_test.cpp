#include "state/channels/membership/anonymous_aliases.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::member;

ChannelRecord anonymous_channel() {
  ChannelRecord channel = new_dynamic_channel("#masks", 0);
  channel.anonymous = true;
  channel.anonymous_label = "Anonymous";
  return channel;
}

void join(ChannelRecord& channel, const ChannelMember& m) {
  channel.members.push_back(m);
  assign_member_number(channel, m.session, m.nickname);
}

TEST(AnonymousAliases, NickNumbersStayApartFromSessions) {
  ChannelRecord channel = anonymous_channel();
  const std::string remote = assign_anonymous_number(channel, "Remote", 1, true);
  EXPECT_EQ(assign_anonymous_number(channel, "remote", 1, true), remote);
  EXPECT_EQ(channel_display_name(channel, "REMOTE", "fallback", true), remote);
  join(channel, member("local", 1));
  EXPECT_NE(member_display_nick(channel, channel.members[0], true), remote);
  EXPECT_EQ(channel_display_name(channel, "nobody", "fallback", true), "fallback");
}

TEST(AnonymousAliases, LeechIdentityFlag) {
  ChannelRecord channel = anonymous_channel();
  join(channel, member("leech", 1, 0));
  EXPECT_EQ(member_display_nick(channel, channel.members[0], true), "leech");
  EXPECT_NE(member_display_nick(channel, channel.members[0], false), "leech");
  EXPECT_EQ(assign_anonymous_number(channel, "other", 0, true), "other");
}

// The numbers in use but one (or none), from a start: the free one comes, from start + 1
// upwards and wrapping from 9999 to 1; a full set gives none and stays as it was.
TEST(AnonymousNumbers, FromAStartTheFirstFreeNumberWrapping) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> free;  // every other number is in use; all free when empty
    bool all_free;
    std::uint16_t start;
    std::optional<std::uint16_t> expected;
  };
  const Case cases[] = {
      {"empty set", {}, true, 41, 42},
      {"empty set, last start", {}, true, 9998, 9999},
      {"only 9999 free", {9999}, false, 9998, 9999},
      {"only 1 free, wraps", {1}, false, 9998, 1},
      {"only 1 free, from the bottom", {1}, false, 0, 1},
      {"one missing, start past it", {17}, false, 500, 17},
      {"two free, the one after the start", {3, 9000}, false, 4, 9000},
      {"none free", {}, false, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    AnonymousNumberSet used = new_anonymous_number_set();
    if (!c.all_free) {
      for (std::uint16_t n = 1; n <= kMaxAnonymousNumber; ++n) {
        if (std::find(c.free.begin(), c.free.end(), n) == c.free.end()) used.insert(n);
      }
    }
    const std::size_t before = used.size();
    EXPECT_EQ(allocate_anonymous_number_from(used, c.start), c.expected) << c.name;
    EXPECT_EQ(used.size(), before + (c.expected ? 1 : 0)) << c.name;
    if (c.expected) {
      EXPECT_TRUE(used.contains(*c.expected)) << c.name;
    }
  }
}

// Drawn starts are spread evenly over the 9999 numbers: the lower 5542 numbers get their share
// (5542/9999, about 0.554) and not the 0.592 that a start from 16 random bits would give them.
TEST(AnonymousNumbers, DrawnStartsAreEven) {
  constexpr int kDraws = 200000;
  int low = 0;
  for (int i = 0; i < kDraws; ++i) {
    AnonymousNumberSet used = new_anonymous_number_set();
    const auto number = allocate_anonymous_number(used);
    ASSERT_TRUE(number);
    ASSERT_GE(*number, 1);
    ASSERT_LE(*number, kMaxAnonymousNumber);
    if (*number <= 5542) ++low;
  }
  const double share = static_cast<double>(low) / kDraws;
  EXPECT_NEAR(share, 5542.0 / 9999.0, 0.01);
}

TEST(AnonymousAliases, ExhaustedNumbersShowTheRealNick) {
  ChannelRecord channel = anonymous_channel();
  AnonymousNumberSet used = new_anonymous_number_set();
  for (int i = 0; i < kMaxAnonymousNumber - 1; ++i) ASSERT_TRUE(allocate_anonymous_number(used));
  const auto last = allocate_anonymous_number(used);
  ASSERT_TRUE(last);
  EXPECT_GE(*last, 1);
  EXPECT_LE(*last, kMaxAnonymousNumber);
  EXPECT_EQ(used.size(), kMaxAnonymousNumber);
  EXPECT_FALSE(allocate_anonymous_number(used));

  channel.anonymous_numbers = std::move(used);
  ::testing::internal::CaptureStderr();
  join(channel, member("late", 1));
  EXPECT_EQ(assign_anonymous_number(channel, "remote", 1, true), "remote");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(member_display_nick(channel, channel.members[0], true), "late");
  EXPECT_EQ(diagnostics,
            "KORVANE_ANONYMOUS_CHANNEL_DEGRADED numbers-exhausted\n"
            "KORVANE_ANONYMOUS_CHANNEL_DEGRADED numbers-exhausted\n");
}

TEST(AnonymousAliases, AFreedNumberIsHandedOutAgain) {
  ChannelRecord channel = anonymous_channel();
  for (std::uint16_t n = 1; n < kMaxAnonymousNumber; ++n) channel.anonymous_numbers.insert(n);
  join(channel, member("first", 1));
  EXPECT_EQ(channel.session_aliases.at(testing::session(1)), kMaxAnonymousNumber);
  channel.members.clear();
  release_member_number(channel, testing::session(1));
  join(channel, member("second", 2));
  EXPECT_EQ(member_display_nick(channel, channel.members[0], true), "[9999]Anonymous");
}

}  // namespace
}  // namespace korvane::channel_membership

#include "state/channels/membership/anonymous_aliases.hpp"

#include <string>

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

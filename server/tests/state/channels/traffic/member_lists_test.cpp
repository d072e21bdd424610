// Member lists: who may see them, and the rows a join reply takes for linked members.

#include "state/channels/traffic/member_lists.hpp"

#include <gtest/gtest.h>

#include "traffic_fixture.hpp"

namespace korvane::channel_membership::member_lists_tests {
namespace {

using traffic_testing::session_of;

struct MemberListsTest : traffic_testing::TrafficFixture, ::testing::Test {};

TEST_F(MemberListsTest, WhoMaySeeTheMembers) {
  add_channel("#jazz");
  add_channel("#high", [](ChannelRecord& record) { record.min_level = 3; });
  seat("#jazz", {"alice", 1, 1});
  seat("#jazz", {"ghost", 2, 3, true, true});
  struct Case {
    std::uint8_t requester;
    std::uint64_t level;
    const char* channel;
    std::optional<MemberListRefusal> refusal;
  };
  for (const Case& c : {Case{1, 1, "#jazz", std::nullopt}, Case{9, 1, "#jazz", MemberListRefusal::NotPermitted},
                        Case{9, 2, "#jazz", std::nullopt}, Case{9, 2, "#high", MemberListRefusal::NotPermitted},
                        Case{9, 2, "#none", MemberListRefusal::NoChannel}}) {
    SCOPED_TRACE(std::string(c.channel) + " " + std::to_string(c.level));
    auto outcome = snapshot_channel_member_list(registry, session_of(c.requester), c.level, c.channel, true);
    ASSERT_TRUE(outcome.has_value());
    if (c.refusal) {
      EXPECT_EQ(std::get<MemberListRefusal>(*outcome), *c.refusal);
    } else {
      const auto& snapshot = std::get<ChannelMemberListSnapshot>(*outcome);
      ASSERT_EQ(snapshot.members.size(), 2u);
      EXPECT_TRUE(snapshot.members[1].cloaked);  // the snapshot filters nobody
    }
  }
  EXPECT_EQ(snapshot_channel_member_list(registry, session_of(1), 1, "\xff", false).error(),
            ChannelMembershipError::InvalidChannel);
}

TEST_F(MemberListsTest, TwoAppendsGoInOrderAtTheReservedPlace) {
  add_channel("#jazz");
  JoinReply reply{{protocol::Bytes::copy_of("a"), protocol::Bytes::copy_of("own")}, 1, "#jazz"};
  ASSERT_TRUE(append_channel_member_list(registry, reply, 1, true, {{"far", 4, false, 1}, {"hid", 1, true, 1}}).has_value());
  ASSERT_TRUE(append_channel_member_list(registry, reply, 2, true, {{"hid", 1, true, 2}}).has_value());
  ASSERT_EQ(reply.frames.size(), 4u);
  EXPECT_EQ(traffic_testing::frame_text(reply.frames[1]), "408:#jazz far 4 1");
  EXPECT_EQ(traffic_testing::frame_text(reply.frames[2]), "408:#jazz hid 1 2");
  EXPECT_EQ(reply.frames[3].view(), "own");
  EXPECT_EQ(reply.insertion_point, 3u);

  JoinReply unchanged{{}, std::nullopt, std::nullopt};
  EXPECT_TRUE(append_channel_member_list(registry, unchanged, 1, true, {{"far", 4, false, 1}}).has_value());
  JoinReply no_place{{}, std::nullopt, "#jazz"};
  EXPECT_EQ(append_channel_member_list(registry, no_place, 1, true, {}).error(), ChannelMembershipError::Storage);
}

}  // namespace
}  // namespace korvane::channel_membership::member_lists_tests

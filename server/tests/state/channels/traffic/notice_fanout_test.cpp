// The notice builders: which members are told, how a cloaked actor and an anonymous target are
// shown, and the order of the flood muzzle notices.

#include "state/channels/traffic/notice_fanout.hpp"

#include <gtest/gtest.h>

#include "traffic_fixture.hpp"

namespace korvane::channel_membership::notice_fanout_tests {
namespace {

using traffic_testing::notice_texts;
using Texts = std::vector<std::pair<int, std::string>>;

struct NoticeFanoutTest : traffic_testing::TrafficFixture, ::testing::Test {};

TEST_F(NoticeFanoutTest, ACloakedKickerIsOperatorToMembersBelowModerator) {
  add_channel("#jazz");
  seat("#jazz", {"user", 1, 1});
  seat("#jazz", {"mod", 2, 2});
  auto notices = build_channel_kick_notices(registry, "#jazz", "boss", true, "bob", "spam");
  ASSERT_TRUE(notices.has_value());
  ASSERT_EQ(notices->size(), 2u);
  const auto texts = notice_texts(*notices);
  EXPECT_NE(texts[0].second.find("Operator"), std::string::npos);
  EXPECT_EQ(texts[0].second.find("boss"), std::string::npos);
  EXPECT_NE(texts[1].second.find("boss"), std::string::npos);
  EXPECT_TRUE(build_channel_kick_notices(registry, "#none", "boss", true, "bob", "spam")->empty());
  EXPECT_EQ(build_channel_kick_notices(registry, "", "boss", true, "bob", "spam").error(),
            ChannelMembershipError::InvalidChannel);
}

TEST_F(NoticeFanoutTest, AVoiceChangeIsToldToChannelOperatorsOnly) {
  add_channel("#jazz", [](ChannelRecord& record) { record.operators = {"opal"}; });
  seat("#jazz", {"opal", 1, 1});
  seat("#jazz", {"plain", 2, 1});
  seat("#jazz", {"mod", 3, 2});
  auto notices = build_channel_voice_notices(registry, "#jazz", "hub.example", "plain", true, true);
  ASSERT_TRUE(notices.has_value());
  const auto texts = notice_texts(*notices);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].first, 1);
  EXPECT_EQ(texts[1].first, 3);
  EXPECT_NE(texts[0].second.find("hub.example"), std::string::npos);
}

TEST_F(NoticeFanoutTest, TheFlooderIsToldFirstWhateverTheLetterCase) {
  add_channel("#jazz");
  seat("#jazz", {"amy", 1});
  seat("#jazz", {"Flood", 2});
  seat("#jazz", {"zed", 3});
  ASSERT_TRUE(announce_flood_muzzle(registry, "#jazz", "flood", true).has_value());
  const auto target = received(2);
  const auto other = received(1);
  ASSERT_EQ(target.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(target[0], other[0]);
  EXPECT_NE(other[0].find("flood"), std::string::npos);
  EXPECT_EQ(received(3), other);
  // A muzzle reported by a link: everybody reads the member text.
  ASSERT_TRUE(announce_flood_muzzle(registry, "#jazz", "flood", false).has_value());
  EXPECT_EQ(received(2), received(3));
  EXPECT_TRUE(announce_flood_muzzle(registry, "#none", "flood", true).has_value());
}

TEST_F(NoticeFanoutTest, ALinkedUsersCloakIsShownToOrdinaryMembersOncePerChannel) {
  add_channel("#jazz");
  add_channel("#anon", [](ChannelRecord& record) {
    record.anonymous = true;
    record.anonymous_label = "guest";
  });
  seat("#jazz", {"user", 1, 1});
  seat("#jazz", {"mod", 2, 2});
  seat("#anon", {"user", 1, 1});
  const std::vector<std::string> names{"#JAZZ", "#jazz", "#0123456789012345678901234567890123", "#anon"};
  auto hidden = build_cloak_visibility_notices(registry, names, {"far", 9, 2}, 1, true);
  ASSERT_TRUE(hidden.has_value());
  const auto texts = notice_texts(*hidden);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].first, 1);
  EXPECT_TRUE(texts[0].second.starts_with("407:#anon [")) << texts[0].second;
  EXPECT_TRUE(texts[0].second.ends_with(" 0 2")) << texts[0].second;
  EXPECT_EQ(texts[1].second, "407:#jazz far 9 2");
  auto shown = build_cloak_visibility_notices(registry, {{"#jazz"}}, {"far", 9, 2}, 1, false);
  EXPECT_EQ(notice_texts(*shown), (Texts{{1, "406:#jazz far 9 2"}}));
}

TEST_F(NoticeFanoutTest, AServerGrantTellsTheUserAndNamesTheUserToTheOthers) {
  add_channel("#jazz");
  seat("#jazz", {"Alice", 1});
  seat("#jazz", {"bob", 2});
  ASSERT_TRUE(notify_server_operator_grant(registry, "alice", "#jazz", "hub").has_value());
  const auto own = received(1);
  const auto other = received(2);
  ASSERT_EQ(own.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(own[0].find("lice"), std::string::npos);
  EXPECT_NE(other[0].find("lice"), std::string::npos);
}

}  // namespace
}  // namespace korvane::channel_membership::notice_fanout_tests

#include "state/channels/membership/texts/notice_steps.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/membership/anonymous_aliases.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::member;

const ChannelNoticeContext kContext{"#room", protocol_text::ProtocolLocale::En, 2048};

std::string text_of(const std::optional<ChannelNotification>& notice) {
  if (!notice) return "<none>";
  return std::string(notice->frames.at(0).view().substr(4));
}

TEST(ChannelNoticeSteps, ActorDisplay) {
  struct Case {
    bool cloaked;
    std::uint64_t level;
    std::string expected;
  };
  for (const Case& c : {Case{false, 0, "boss"}, Case{false, 4, "boss"}, Case{true, 0, "Operator"},
                        Case{true, 1, "Operator"}, Case{true, 2, "Cloaked/boss"}, Case{true, 5, "Cloaked/boss"}}) {
    EXPECT_EQ(channel_actor_display(c.cloaked, "boss", c.level), c.expected) << c.cloaked << " " << c.level;
  }
}

TEST(ChannelNoticeSteps, CloakedActorIsOperatorToUsers) {
  const auto user = member("u", 1, 1);
  const auto leech = member("l", 2, 0);
  const auto mod = member("m", 3, 2);
  EXPECT_EQ(text_of(limit_notice_step(kContext, "Admin", true, 50, user)),
            "#room Server Operator changed limit on channel #room to 50.");
  EXPECT_EQ(text_of(limit_notice_step(kContext, "Admin", true, 50, leech)),
            "#room Server Operator changed limit on channel #room to 50.");
  EXPECT_EQ(text_of(limit_notice_step(kContext, "Admin", true, 50, mod)),
            "#room Server Admin changed limit on channel #room to 50.");
  EXPECT_EQ(text_of(kick_notice_step(kContext, "Admin", true, "bob", "spam", user)),
            "#room Server Operator kicked bob out of channel #room: spam");
  EXPECT_EQ(text_of(level_notice_step(kContext, "Admin", false, "Moderator", user)),
            "#room Server Admin changed minimum level on channel #room to Moderator.");
  // The topic step shows the name given, whatever the recipient.
  EXPECT_EQ(text_of(topic_notice_step(kContext, "Admin", "Admin", "news", leech)),
            "#room Server Admin Admin changed topic in channel #room to news");
}

TEST(ChannelNoticeSteps, ATopicACp932MemberCannotShowSkipsThatMember) {
  const std::string topic = "\xf0\x9f\x98\x80";
  auto modern = member("modern", 1);
  modern.utf8 = true;
  EXPECT_FALSE(topic_notice_step(kContext, "a", "User", topic, member("sjis", 2)));
  EXPECT_TRUE(topic_notice_step(kContext, "a", "User", topic, modern));
}

TEST(ChannelNoticeSteps, VoiceReachesChannelOperatorsOnly) {
  ChannelRecord channel = new_dynamic_channel("#room", 0);
  channel.operators = {"op"};
  EXPECT_EQ(text_of(voice_notice_step(kContext, channel, "hub", "bob", true, true, member("OP", 1, 1))),
            "#room Server Server hub gave bob permission to speak on this channel.");
  EXPECT_EQ(text_of(voice_notice_step(kContext, channel, "ann", "bob", true, false, member("mod", 2, 2))),
            "#room Server ann gave bob permission to speak on this channel.");
  EXPECT_EQ(text_of(voice_notice_step(kContext, channel, "ann", "bob", false, false, member("mod", 2, 2))),
            "#room Server ann unvoiced bob in this channel.");
  EXPECT_FALSE(voice_notice_step(kContext, channel, "hub", "bob", true, true, member("plain", 3, 1)));
}

TEST(ChannelNoticeSteps, FloodMuzzleTellsTheFlooderFirst) {
  ChannelRecord channel = new_dynamic_channel("#room", 0);
  channel.members = {member("other", 1), member("Flood", 2), member("third", 3), member("FLOOD", 4)};
  const auto notify = build_flood_muzzle_notices(kContext, channel, "flood", "Flood", true);
  std::vector<std::pair<int, std::string>> got;
  for (const auto& n : notify) got.emplace_back(n.session.id.bytes[15], text_of(n));
  const std::string target = "#room Server You are muzzled by server because of flooding";
  const std::string others = "#room Server Server muzzled Flood for flooding";
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{2, target}, {4, target}, {1, others}, {3, others}}));

  const auto quiet = build_flood_muzzle_notices(kContext, channel, "flood", "Flood", false);
  ASSERT_EQ(quiet.size(), 4u);
  for (const auto& n : quiet) EXPECT_EQ(text_of(n), others);
}

}  // namespace
}  // namespace korvane::channel_membership

namespace korvane::channel_membership {
namespace {

struct ActorNameTest : testing::RegistryFixture, ::testing::Test {};

TEST_F(ActorNameTest, AliasInAnonymousChannelsAndOperatorOnFailure) {
  add("#anon", [](ChannelRecord& r) {
    r.anonymous = true;
    r.anonymous_label = "Anon";
  });
  join("#anon", testing::member("boss", 1, 3));
  read([](ChannelRegistryState& s) {
    assign_member_number(s.channels.at("#anon"), testing::session(1), "boss");
    return 0;
  });
  const std::string alias = channel_notice_actor_name(registry, "#ANON", "Boss");
  EXPECT_TRUE(alias.ends_with("]Anon")) << alias;
  EXPECT_EQ(channel_notice_actor_name(registry, "#elsewhere", "boss"), "boss");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(channel_notice_actor_name(registry, std::string(33, 'x'), "boss"), "Operator");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_CHANNEL_NOTICE_DEGRADED notice-name error=invalid channel\n");
}

}  // namespace
}  // namespace korvane::channel_membership

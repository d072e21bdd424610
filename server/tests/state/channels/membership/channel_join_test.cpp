// The registry's join: what the joiner and the members are sent, the refusals in their order,
// and what a join changes in the registry.

#include "state/channels/membership/channel_join.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership::channel_join_tests {
namespace {

using testing::member;
using testing::session;

// "<type>:<payload>" of each frame.
std::vector<std::string> join_frame_texts(const std::vector<protocol::Bytes>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    const auto view = frame.view();
    const unsigned type = static_cast<unsigned char>(view[2]) | (static_cast<unsigned char>(view[3]) << 8);
    out.push_back(std::to_string(type) + ":" + std::string(view.substr(4)));
  }
  return out;
}

std::map<int, std::vector<std::string>> join_notices_by_member(const MembershipOutcome& outcome) {
  std::map<int, std::vector<std::string>> out;
  for (const auto& notice : outcome.notices) {
    for (auto& text : join_frame_texts(notice.frames)) out[notice.session.id.bytes[15]].push_back(std::move(text));
  }
  return out;
}

channel::ChannelRuntimePolicy open_policy() {
  channel::ChannelRuntimePolicy policy;
  policy.allow_dynamic_create = true;
  return policy;
}

// A registry with a join that registers the joiner first.
struct JoinBench : testing::RegistryFixture {
  std::expected<MembershipOutcome, ChannelMembershipError> join_as(
      ChannelMember joiner, std::string_view name, const channel::ChannelRuntimePolicy& policy = open_policy(),
      bool prefix_hash = false) {
    EXPECT_TRUE(register_session_channel_index(registry, joiner.session).has_value());
    JoinChannelRequest request;
    request.name = name;
    request.member = std::move(joiner);
    request.server_alias = "hub";
    request.prefix_hash = prefix_hash;
    return join_channel(registry, nullptr, policy, std::move(request));
  }
};

struct ChannelJoinTest : JoinBench, ::testing::Test {};

TEST_F(ChannelJoinTest, ANewChannelGivesItsCreatorTheWholeReply) {
  ChannelMember alice = member("alice", 1);
  alice.share_count = 7;
  alice.link_speed = 3;
  auto joined = join_as(alice, "#jazz");
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->changed);
  EXPECT_TRUE(joined->sole_session);
  EXPECT_EQ(joined->channel, "#jazz");
  EXPECT_EQ(join_frame_texts(joined->frames),
            (std::vector<std::string>{"405:#jazz", "408:#jazz alice 7 3", "409:#jazz",
                                      "410:#jazz Welcome to the #jazz channel.",
                                      "824:#jazz Server \"Welcome to the #jazz channel.\"",
                                      "824:#jazz Server \"Type `>help` for list of built-in commands.\""}));
  EXPECT_TRUE(joined->notices.empty());
  read([](ChannelRegistryState& state) {
    const auto& record = state.channels.at("#jazz");
    EXPECT_EQ(record.member_limit, 100u);
    EXPECT_EQ(record.min_level, 1u);
    EXPECT_EQ(record.members.size(), 1u);
    EXPECT_EQ(state.revision, 1u);
    return 0;
  });
  // The same session again: nothing at all.
  auto again = join_as(alice, "#JAZZ");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->changed);
  EXPECT_TRUE(again->frames.empty());
  EXPECT_EQ(read([](ChannelRegistryState& state) { return state.revision; }), 1u);
}

TEST_F(ChannelJoinTest, RefusalsAndAdmissions) {
  const struct {
    const char* name;
    std::function<void(JoinBench&)> setup;
    ChannelMember joiner;
    std::string channel;
    std::function<void(channel::ChannelRuntimePolicy&)> policy;
    std::optional<ChannelMembershipError> refused;
  } cases[] = {
      {"creation switched off for a User", {}, member("u", 9, 1), "#new",
       [](auto& p) { p.allow_dynamic_create = false; }, ChannelMembershipError::DynamicCreateDenied},
      {"creation switched off, a Moderator creates", {}, member("m", 9, 2), "#new",
       [](auto& p) { p.allow_dynamic_create = false; }, std::nullopt},
      {"no channel may be joined", [](auto& t) { t.add("#room"); }, member("u", 9, 1), "#room",
       [](auto& p) { p.max_channels_per_user = 0; }, ChannelMembershipError::TooManyChannels},
      {"a Moderator creating ignores the per-user cap", {}, member("m", 9, 2), "#new",
       [](auto& p) { p.max_channels_per_user = 0; }, std::nullopt},
      {"server channel cap", [](auto& t) { t.add("#a"); }, member("m", 9, 2), "#new",
       [](auto& p) { p.max_channels_total = 1; }, ChannelMembershipError::TooManyChannels},
      {"full channel",
       [](auto& t) {
         t.add("#room", [](ChannelRecord& r) { r.member_limit = 2; });
         t.join("#room", member("a", 1));
         t.join("#room", member("b", 2));
       },
       member("u", 9, 1), "#room", {}, ChannelMembershipError::ChannelFull},
      {"a channel operator enters a full channel",
       [](auto& t) {
         t.add("#room", [](ChannelRecord& r) { r.member_limit = 2; });
         t.join("#room", member("a", 1));
         t.join("#room", member("b", 2));
       },
       member("m", 9, 2), "#room", [](auto& p) { p.max_channels_per_user = 0; }, std::nullopt},
      {"a second session of a present user enters a full channel",
       [](auto& t) {
         t.add("#room", [](ChannelRecord& r) { r.member_limit = 2; });
         t.join("#room", member("a", 1));
         t.join("#room", member("B", 2));
       },
       member("b", 9, 1), "#room", {}, std::nullopt},
      {"a user with two sessions counts once",
       [](auto& t) {
         t.add("#room", [](ChannelRecord& r) { r.member_limit = 3; });
         t.join("#room", member("a", 1));
         t.join("#room", member("A", 2));
         t.join("#room", member("b", 3));
       },
       member("c", 9, 1), "#room", {}, std::nullopt},
      {"a forced join ignores the limit",
       [](auto& t) {
         t.add("#room", [](ChannelRecord& r) { r.member_limit = 1; });
         t.join("#room", member("a", 1));
       },
       [] {
         auto forced = member("u", 9, 1);
         forced.limit_exempt = true;
         return forced;
       }(),
       "#room", {}, std::nullopt},
      {"linked members count against the limit",
       [](auto& t) {
         t.add("#room", [](ChannelRecord& r) {
           r.member_limit = 3;
           r.linked_member_counts[7] = 2;
         });
         t.join("#room", member("a", 1));
       },
       member("u", 9, 1), "#room", {}, ChannelMembershipError::ChannelFull},
      {"the anonymous cap is below the limit",
       [](auto& t) {
         t.add("#anon", [](ChannelRecord& r) { r.anonymous = true; });
         t.join("#anon", member("a", 1));
         t.join("#anon", member("b", 2));
       },
       member("u", 9, 1), "#anon", [](auto& p) { p.anonymous_user_cap = 2; }, ChannelMembershipError::ChannelFull},
      {"level below the channel's", [](auto& t) { t.add("#ops", [](ChannelRecord& r) { r.min_level = 2; }); },
       member("u", 9, 1), "#ops", {}, ChannelMembershipError::PermissionDenied},
      {"a banned User", [](auto& t) { t.add("#room", [](ChannelRecord& r) { r.bans = std::vector<std::string>{"U*"}; }); },
       member("u", 9, 1), "#room", {}, ChannelMembershipError::PermissionDenied},
      {"a banned Moderator is not checked", [](auto& t) { t.add("#room", [](ChannelRecord& r) { r.bans = std::vector<std::string>{"m"}; }); },
       member("m", 9, 2), "#room", {}, std::nullopt},
      {"only a hash", {}, member("u", 9, 1), "#", {}, ChannelMembershipError::InvalidChannel},
      {"a control byte in a new name", {}, member("m", 9, 2), "#a\tb", {}, ChannelMembershipError::InvalidChannel},
      {"a control byte in an existing name", [](auto& t) { t.add("#a\tb"); }, member("u", 9, 1), "#a\tb", {},
       std::nullopt},
      {"33 bytes", {}, member("u", 9, 1), "#" + std::string(32, 'x'), {}, ChannelMembershipError::InvalidChannel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JoinBench fresh;
    if (c.setup) c.setup(fresh);
    auto policy = open_policy();
    if (c.policy) c.policy(policy);
    auto joined = fresh.join_as(c.joiner, c.channel, policy);
    if (c.refused) {
      ASSERT_FALSE(joined.has_value());
      EXPECT_EQ(joined.error(), *c.refused);
      EXPECT_EQ(fresh.read([](ChannelRegistryState& state) { return state.revision; }), 0u);
    } else {
      ASSERT_TRUE(joined.has_value()) << channel_membership_error_name(joined.error());
      EXPECT_TRUE(joined->changed);
    }
  }
}

// A text the joiner's encoding cannot show costs only that frame; a member who cannot be shown
// the joiner is left out; all of it counted. Only the 405 is fatal.
TEST_F(ChannelJoinTest, WhatAnEncodingCannotShowIsSkippedAndCounted) {
  add("#sun", [](ChannelRecord& r) { r.topic = "sunny \xe2\x98\x80"; });
  ChannelMember cp932_member = member("kenji", 1);
  join("#sun", cp932_member);
  ChannelMember sunny_member = member("\xe2\x98\x80sun", 2);
  sunny_member.utf8 = true;
  join("#sun", sunny_member);
  ChannelMember bob = member("bob", 3);
  bob.utf8 = true;
  join("#sun", bob);
  ChannelMember joiner = member("taro", 4);  // CP932
  auto joined = join_as(joiner, "#sun");
  ASSERT_TRUE(joined.has_value()) << channel_membership_error_name(joined.error());
  EXPECT_EQ(join_frame_texts(joined->frames),
            (std::vector<std::string>{"405:#sun", "408:#sun kenji 0 0", "408:#sun bob 0 0", "408:#sun taro 0 0",
                                      "409:#sun"}));
  EXPECT_EQ(joined->skipped, 2u);  // the emoji member's 408 and the 410
  EXPECT_EQ(joined->member_rows_end, 3u);

  // A UTF-8 joiner whose nick has no CP932 form: the CP932 member is not told.
  auto sunny = member("\xe2\x98\x80joe", 5);
  sunny.utf8 = true;
  auto second = join_as(sunny, "#sun");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->skipped, 2u);  // kenji and taro
  const auto told = join_notices_by_member(*second);
  EXPECT_FALSE(told.contains(1));
  EXPECT_TRUE(told.contains(2));
  EXPECT_TRUE(told.contains(3));
}

TEST_F(ChannelJoinTest, ASessionTheChannelsDoNotKnowIsStale) {
  JoinChannelRequest request;
  request.name = "#room";
  request.member = member("u", 9, 1);
  auto joined = join_channel(registry, nullptr, open_policy(), std::move(request));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), ChannelMembershipError::StaleSession);
}

TEST_F(ChannelJoinTest, MembersAreToldAndTheListLeavesOutWhatTheJoinerMayNotSee) {
  add("#room", [](ChannelRecord& r) {
    r.topic = "jazz only";
    r.motd = "";
  });
  ChannelMember hidden = member("ghost", 1, 3);
  hidden.cloaked = true;
  join("#room", hidden);
  join("#room", member("plain", 2, 1));
  join("#room", member("PLAIN", 3, 1));  // a second session of plain: listed once
  join("#room", member("mod", 4, 2));
  ChannelMember carol = member("carol", 9, 1);
  carol.share_count = 5;
  auto joined = join_as(carol, "#room");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(join_frame_texts(joined->frames),
            (std::vector<std::string>{"405:#room", "408:#room plain 0 0", "408:#room mod 0 0", "408:#room carol 5 0",
                                      "409:#room", "410:#room jazz only"}));
  const std::map<int, std::vector<std::string>> told{{1, {"406:#room carol 5 0"}},
                                                     {2, {"406:#room carol 5 0"}},
                                                     {3, {"406:#room carol 5 0"}},
                                                     {4, {"406:#room carol 5 0"}}};
  EXPECT_EQ(join_notices_by_member(*joined), told);

  // A cloaked joiner is shown only to members of level 2 and above.
  ChannelMember cloaked = member("shade", 10, 3);
  cloaked.cloaked = true;
  auto quiet = join_as(cloaked, "#room");
  ASSERT_TRUE(quiet.has_value());
  const auto notices = join_notices_by_member(*quiet);
  EXPECT_TRUE(notices.contains(1));
  EXPECT_TRUE(notices.contains(4));
  EXPECT_FALSE(notices.contains(2));
  EXPECT_FALSE(notices.contains(9));
}

TEST_F(ChannelJoinTest, AHashIsPutInFrontOfAMissingName) {
  add("#lobby");
  auto entered = join_as(member("u", 9, 1), "lobby", open_policy(), true);
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(entered->channel, "#lobby");
  auto created = join_as(member("u", 9, 1), "music", open_policy(), true);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->channel, "#music");
  EXPECT_EQ(read([](ChannelRegistryState& state) { return state.channels.contains("#music"); }), true);
}

}  // namespace
}  // namespace korvane::channel_membership::channel_join_tests

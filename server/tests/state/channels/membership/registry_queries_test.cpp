#include "state/channels/membership/registry/registry_queries.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "state/channels/membership/anonymous_aliases.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::member;
using testing::RegistryFixture;
using testing::session;

class RegistryQueriesTest : public ::testing::Test, protected RegistryFixture {};

TEST_F(RegistryQueriesTest, MembershipByNameFoldsAndIgnoresLinkedMembers) {
  add("#a", [](ChannelRecord& r) { r.linked_member_counts[7] = 1; });
  join("#a", member("alice", 1));
  EXPECT_EQ(is_user_in_channel(registry, "ALICE", "#A"), true);
  EXPECT_EQ(is_user_in_channel(registry, "remote", "#a"), false);
  EXPECT_EQ(is_user_in_channel(registry, "alice", "#missing"), false);
  EXPECT_EQ(is_user_in_channel(registry, "alice", "").error(), ChannelMembershipError::InvalidChannel);
  EXPECT_EQ(channel_has_session(registry, "#a", session(1)), true);
  EXPECT_EQ(channel_has_session(registry, "#a", session(1, 2)), false);  // another generation
}

TEST_F(RegistryQueriesTest, StaffBelowTheChannelLevelIsNoOperatorButMayAct) {
  add("#high", [](ChannelRecord& r) {
    r.min_level = 3;
    r.operators = {"Mod", "ALICE"};
    r.bans = std::vector<std::string>{"x"};
  });
  join("#high", member("Mod", 1, 2));
  EXPECT_EQ(query_channel_member_status(registry, "mod", 2, "#high").value(), (std::optional(MemberStatus{true, false})));
  EXPECT_EQ(query_channel_member_status(registry, "Alice", 1, "#high").value(), (std::optional(MemberStatus{false, true})));
  EXPECT_EQ(query_channel_member_status(registry, "Alice", 1, "#none").value(), std::optional<MemberStatus>());
  const auto snapshot = snapshot_channel_for_operator(registry, "Mod", 2, "#high");
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_EQ((*snapshot)->bans, std::vector<std::string>{"x"});
  EXPECT_EQ(snapshot_channel_for_operator(registry, "bob", 1, "#high").error(), ChannelMembershipError::PermissionDenied);
  EXPECT_TRUE(snapshot_channel_for_operator(registry, "alice", 1, "#high").has_value());
}

TEST_F(RegistryQueriesTest, ANameWithoutHashMeansTheChannelItsJoinEnters) {
  add("#lobby");
  add("plain");
  add("#plain");
  struct Case {
    const char* typed;
    bool prefix_hash;
    std::optional<std::string> meant;
  };
  const Case cases[] = {
      {"lobby", true, "#lobby"},    {"LOBBY", true, "#LOBBY"},  {"#lobby", true, std::nullopt},
      {"lobby", false, std::nullopt},  // the switch off: names are as typed
      {"plain", true, std::nullopt},   // a channel of the very name comes first
      {"missing", true, std::nullopt},  // neither exists: left as typed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_meant_by(registry, c.typed, c.prefix_hash).value(), c.meant) << c.typed << " " << c.prefix_hash;
  }
}

TEST_F(RegistryQueriesTest, PagesFollowTheCursor) {
  for (const char* name : {"#e", "#d", "#c", "#b", "#a"}) add(name);
  std::vector<std::size_t> sizes;
  std::optional<std::string> cursor;
  for (int i = 0; i < 3; ++i) {
    const auto page = page_channel_summaries(registry, cursor, 2);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->channel_count, 5u);
    sizes.push_back(page->summaries.size());
    cursor = page->next_cursor;
    EXPECT_EQ(cursor.has_value(), i < 2);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(page_channel_summaries(registry, "#b", 9)->summaries.front().name, "#c");
  EXPECT_TRUE(page_channel_summaries(registry, std::nullopt, 0)->summaries.empty());
  EXPECT_EQ(page_channel_summaries(registry, "a\nb", 2).error(), ChannelMembershipError::InvalidChannel);
}

TEST_F(RegistryQueriesTest, AnonymousNames) {
  add("#anon", [](ChannelRecord& r) {
    r.anonymous = true;
    r.anonymous_label = "Anon";
  });
  join("#anon", member("alice", 1));
  ASSERT_TRUE(registry.state->with([](ChannelRegistryState& s) {
    auto& record = s.channels.at("#anon");
    assign_member_number(record, record.members[0].session, "alice");
  }));
  EXPECT_EQ(member_display_name_in_channel(registry, "#anon", "nobody"), "Anon");
  const auto shown = member_display_name_in_channel(registry, "#anon", "ALICE");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->starts_with("[") && shown->ends_with("]Anon"));
  const auto remote = user_display_name_in_channel(registry, "#anon", "Remote", 1);
  EXPECT_EQ(user_display_name_in_channel(registry, "#anon", "remote", 1), remote);  // recorded once
  EXPECT_NE(remote, shown);
  EXPECT_EQ(user_display_name_in_channel(registry, "#anon", "leech", 0), "leech");
  EXPECT_EQ(user_display_name_in_channel(registry, "#none", "x", 1), "x");
}

TEST_F(RegistryQueriesTest, MotdOnlyForMembers) {
  add("#m", [](ChannelRecord& r) { r.motd = "; hidden\r\nsay \"hi\"\n"; });
  join("#m", member("alice", 1));
  EXPECT_EQ(render_channel_motd_for_member(registry, session(2), "#m").value(), std::nullopt);
  const auto frames = render_channel_motd_for_member(registry, session(1), "#m");
  ASSERT_TRUE(frames && *frames);
  ASSERT_EQ((*frames)->size(), 1u);  // the final line feed ends the last line
  EXPECT_EQ((*frames)->front().view().substr(4), "#m Server \"say `hi`\"");
  EXPECT_EQ(read_channel_string_if_member(registry, session(1), "#M").value(), std::optional<std::string>("#m"));
}

TEST_F(RegistryQueriesTest, APoisonedLockIsReported) {
  add("#a");
  try {
    (void)registry.state->with([](ChannelRegistryState&) -> int { throw 1; });
  } catch (int) {
  }
  EXPECT_EQ(is_user_in_channel(registry, "a", "#a").error(), ChannelMembershipError::LockPoisoned);
  EXPECT_EQ(page_channel_summaries(registry, std::nullopt, 2).error(), ChannelMembershipError::LockPoisoned);
}

// The payload of each member's notice, by the member's session number.
std::map<int, std::string> notice_payloads(channel_notifications::PendingChannelNotifications pending) {
  std::map<int, std::string> out;
  for (const auto& notice : pending.take()) {
    for (const auto& frame : notice.frames) out[notice.session.id.bytes[15]] = std::string(frame.view().substr(4));
  }
  return out;
}

TEST_F(RegistryQueriesTest, LevelLimitAndTopicNoticesReachEveryMemberThatCanShowThem) {
  add("#Room");
  ChannelMember plain = member("amy", 1);
  plain.utf8 = true;
  ChannelMember staff = member("mod", 2, 2);
  staff.utf8 = true;
  ChannelMember cp932 = member("ken", 3);
  join("#Room", plain);
  join("#Room", staff);
  join("#Room", cp932);

  EXPECT_EQ(notice_payloads(build_channel_level_notices(registry, "#room", "boss", true, "Moderator").value()),
            (std::map<int, std::string>{
                {1, "#Room Server Operator changed minimum level on channel #Room to Moderator."},
                {2, "#Room Server boss changed minimum level on channel #Room to Moderator."},
                {3, "#Room Server Operator changed minimum level on channel #Room to Moderator."}}));
  EXPECT_EQ(notice_payloads(build_channel_limit_notices(registry, "#ROOM", "boss", false, 50).value()).at(1),
            "#Room Server boss changed limit on channel #Room to 50.");
  const auto topic =
      notice_payloads(build_channel_topic_notices(registry, "#room", "boss", "Admin", "\xf0\x9f\x98\x80").value());
  EXPECT_EQ(topic.size(), 2u);  // the CP932 member cannot show the topic
  EXPECT_FALSE(topic.contains(3));

  EXPECT_TRUE(build_channel_level_notices(registry, "#gone", "boss", false, "User").value().take().empty());
  EXPECT_EQ(build_channel_limit_notices(registry, "", "boss", false, 5).error(), ChannelMembershipError::InvalidChannel);
}

}  // namespace
}  // namespace korvane::channel_membership

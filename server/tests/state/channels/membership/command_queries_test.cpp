#include "state/channels/membership/command_queries.hpp"

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::member;
using testing::RegistryFixture;
using testing::session;

class CommandQueriesTest : public ::testing::Test, protected RegistryFixture {};

TEST_F(CommandQueriesTest, ListsFollowCreationOrderAndNamesByteOrder) {
  add("#b");
  add("#a", [](ChannelRecord& r) {
    r.is_private = true;
    r.linked_member_counts = {{1, 2}, {2, 5}};
  });
  join("#b", member("alice", 1));
  join("#a", member("alice", 1));
  join("#a", member("ALICE", 2));  // same user: counted once
  join("#a", member("bob", 3));
  const auto rows = snapshot_channel_list(registry);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "#b");
  EXPECT_EQ((*rows)[1].member_total, 9u);
  EXPECT_EQ(list_session_channel_names(registry, session(1)), (std::vector<std::string>{"#a", "#b"}));
  EXPECT_EQ(list_session_channels_in_creation_order(registry, session(1)), (std::vector<std::string>{"#b", "#a"}));
  EXPECT_EQ(count_channels(registry), 2u);
}

TEST_F(CommandQueriesTest, UnknownSessions) {
  EXPECT_EQ(list_session_channels_in_creation_order(registry, session(9)).error(), ChannelMembershipError::StaleSession);
  EXPECT_TRUE(list_session_channel_names(registry, session(9)).empty());
}

TEST_F(CommandQueriesTest, SelectExistingNames) {
  add("#Lobby");
  const std::vector<std::string> asked = {"#nope", "#LOBBY", std::string(33, 'x')};
  EXPECT_EQ(select_existing_channel_names(registry, asked), std::vector<std::string>{"#Lobby"});
}

TEST_F(CommandQueriesTest, ConsoleMembers) {
  add("#c");
  add("#anon", [](ChannelRecord& r) { r.anonymous = true; });
  ChannelMember hidden = member("zed", 1, 2);
  hidden.cloaked = true;
  hidden.share_count = 4;
  ChannelMember plain = member("amy", 2);
  plain.share_count = 3;
  for (const char* name : {"#c", "#anon"}) {
    join(name, hidden);
    join(name, plain);
  }
  EXPECT_EQ(snapshot_channel_members_for_console(registry, "#c", 1),
            (std::vector<ConsoleMemberRow>{{"amy", 3, false, 0}}));
  EXPECT_EQ(snapshot_channel_members_for_console(registry, "#c", 4),
            (std::vector<ConsoleMemberRow>{{"amy", 3, false, 0}, {"zed", 4, true, 0}}));
  EXPECT_EQ(snapshot_channel_members_for_console(registry, "#anon", 1),
            (std::vector<ConsoleMemberRow>{{"amy", std::nullopt, false, 0}}));
  EXPECT_EQ(snapshot_channel_members_for_console(registry, "#gone", 1).error(), ChannelMembershipError::InvalidChannel);
}

TEST_F(CommandQueriesTest, MemberRowsMarkOperatorsAndVoices) {
  add("#m", [](ChannelRecord& r) {
    r.mode = kModeModerated;
    r.voices = {"ALICE", "Mod"};
    r.operators = {"carol"};
  });
  join("#m", member("alice", 1));
  join("#m", member("Mod", 2, 2));
  join("#m", member("Carol", 3, 0));
  const auto rows = read([](ChannelRegistryState& s) { return build_channel_member_rows(s.channels.at("#m"), true); });
  EXPECT_EQ(rows, (std::vector<ChannelMemberRow>{{1, "alice", "alice", false, true},
                                                 {2, "Mod", "Mod", false, false},
                                                 {0, "Carol", "Carol", true, false}}));
}

TEST_F(CommandQueriesTest, SessionMemberRowsShowTheChannelName) {
  add("#anon", [](ChannelRecord& r) {
    r.anonymous = true;
    r.anonymous_label = "A";
  });
  const std::vector<SessionMemberSource> entries = {{"x", 1, 7, 2, 3}, {"y", 0, 0, 0, 1}};
  const auto rows = build_session_member_rows(registry, "#anon", entries);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].name.ends_with("]A"));
  EXPECT_TRUE(rows[0].flag);
  EXPECT_EQ(rows[1], (SessionMemberRow{"y", 0, false, 1}));  // a Leech keeps the name
}

}  // namespace
}  // namespace korvane::channel_membership

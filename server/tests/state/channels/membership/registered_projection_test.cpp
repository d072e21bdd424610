#include "state/channels/membership/registry/registered_projection.hpp"

#include <gtest/gtest.h>

#include "state/channels/membership/anonymous_aliases.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using channel::RegisteredChannel;
using channel::RegisteredChannelList;
using testing::member;
using testing::RegistryFixture;

RegisteredChannel registered(std::string name) {
  RegisteredChannel r = *channel::new_registered_channel(name, "stored topic", false, 2, 40);
  r.operators = {"Op"};
  r.voices = {"Vo"};
  r.is_moderated = true;
  return r;
}

class ProjectionTest : public ::testing::Test, protected RegistryFixture {
 protected:
  void apply(std::uint64_t revision, std::vector<RegisteredChannel> channels) {
    ASSERT_TRUE(apply_registered_channels(registry, RegisteredChannelList{revision, std::move(channels)}));
  }
  const ChannelRecord* find(std::string_view key) {
    return read([&](ChannelRegistryState& state) -> const ChannelRecord* {
      const auto found = state.channels.find(key);
      return found == state.channels.end() ? nullptr : &found->second;
    });
  }
};

TEST_F(ProjectionTest, AnAdHocChannelThatBecomesRegisteredKeepsMembersAndBans) {
  add("#Tea", [](ChannelRecord& r) {
    r.bans = std::vector<std::string>{"troll"};
    r.topic = "chat";
  });
  join("#Tea", member("alice", 1));
  apply(2, {registered("#TEA")});
  const ChannelRecord* tea = find("#tea");
  ASSERT_NE(tea, nullptr);
  EXPECT_EQ(tea->name, "#TEA");
  EXPECT_EQ(tea->topic, "stored topic");
  EXPECT_EQ(tea->members.size(), 1u);
  EXPECT_EQ(tea->bans.entries(), std::vector<std::string>{"troll"});
  EXPECT_EQ(tea->min_level, 2u);
  EXPECT_EQ(tea->member_limit, 40);
  EXPECT_EQ(tea->operators, std::vector<std::string>{"Op"});
  EXPECT_EQ(tea->mode, kModeRegistered | kModeModerated | kModeTopic);
  EXPECT_TRUE(tea->registered);
  EXPECT_TRUE(tea->locally_registered);
  EXPECT_EQ(tea->anonymous_label, "Anonymous");
  EXPECT_EQ(read([](ChannelRegistryState& s) { return s.revision; }), 1u);
}

TEST_F(ProjectionTest, RevisionsOrderTheLists) {
  apply(3, {registered("#a")});
  ASSERT_TRUE(registry.state->with([](ChannelRegistryState& s) { s.channels.at("#a").topic = "run time"; }));
  apply(2, {});  // older: ignored
  ASSERT_NE(find("#a"), nullptr);
  EXPECT_EQ(find("#a")->topic, "run time");
  apply(3, {registered("#a")});  // the same revision is applied again
  EXPECT_EQ(find("#a")->topic, "stored topic");
}

TEST_F(ProjectionTest, UnregisteredChannelsGoOnceEmpty) {
  apply(1, {registered("#busy"), registered("#idle")});
  join("#busy", member("bob", 2));
  apply(2, {});
  EXPECT_EQ(find("#idle"), nullptr);
  ASSERT_NE(find("#busy"), nullptr);
  EXPECT_TRUE(find("#busy")->registered);
  ASSERT_TRUE(registry.state->with([](ChannelRegistryState& s) { s.channels.at("#busy").members.clear(); }));
  apply(2, {});
  EXPECT_EQ(find("#busy"), nullptr);
}

TEST_F(ProjectionTest, AnInvalidNameChangesNothing) {
  RegisteredChannel bad = registered("#ok");
  bad.name = "bad\nname";
  const auto projected = apply_registered_channels(registry, RegisteredChannelList{1, {registered("#ok"), bad}});
  ASSERT_FALSE(projected);
  EXPECT_EQ(projected.error(), ChannelMembershipError::Encoding);
  EXPECT_EQ(find("#ok"), nullptr);
  EXPECT_EQ(read([](ChannelRegistryState& s) { return s.revision; }), 0u);
}

TEST_F(ProjectionTest, AnonymityTransitionsNumberAndForgetMembers) {
  apply(1, {registered("#anon")});
  join("#anon", member("alice", 1));
  join("#anon", member("ALICE", 2));  // a second session of the same user
  join("#anon", member("bob", 3));
  RegisteredChannel anon = registered("#anon");
  anon.is_anonymous = true;
  anon.anonymous_label = "   ";
  apply(2, {anon});
  const ChannelRecord* record = find("#anon");
  ASSERT_TRUE(record->anonymous);
  EXPECT_EQ(record->anonymous_label, "Anonymous");
  EXPECT_EQ(record->session_aliases.size(), 3u);
  EXPECT_EQ(record->anonymous_numbers.size(), 2u);
  EXPECT_EQ(member_display_nick(*record, record->members[0], true),
            member_display_nick(*record, record->members[1], true));
  EXPECT_NE(member_display_nick(*record, record->members[0], true),
            member_display_nick(*record, record->members[2], true));

  apply(3, {registered("#anon")});
  EXPECT_FALSE(record->anonymous);
  EXPECT_TRUE(record->session_aliases.empty());
  EXPECT_TRUE(record->anonymous_numbers.empty());

  anon.anonymous_label = " x ";
  apply(4, {anon});
  EXPECT_EQ(record->anonymous_label, " x ");
  EXPECT_EQ(record->session_aliases.size(), 3u);
}

}  // namespace
}  // namespace korvane::channel_membership

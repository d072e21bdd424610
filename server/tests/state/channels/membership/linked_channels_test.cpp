// Linked servers' channel members and definitions in the registry: the counts per link and the
// existence rule, moves between links that fail whole, definitions that create or update, and
// a link's whole picture applied all or nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "registry_fixture.hpp"
#include "state/channels/membership/linked_channels.hpp"

namespace korvane::channel_membership {
namespace linked_channels_test {

using testing::RegistryFixture;

class LinkedChannels : public ::testing::Test, public RegistryFixture {
 protected:
  std::uint64_t revision() {
    return read([](ChannelRegistryState& state) { return state.revision; });
  }
  bool exists(std::string_view key) {
    return read([&](ChannelRegistryState& state) { return state.channels.contains(key); });
  }
  std::map<std::uint64_t, std::uint64_t> counts(std::string_view key) {
    return read([&](ChannelRegistryState& state) { return state.channels.find(key)->second.linked_member_counts; });
  }
  ChannelRecord record(std::string_view key) {
    return read([&](ChannelRegistryState& state) { return state.channels.find(key)->second; });
  }
};

TEST_F(LinkedChannels, RemoteMembersAreCountedPerLinkAndTheirLastLeaveEndsAnAdHocChannel) {
  const auto start = revision();
  EXPECT_TRUE(track_linked_channel_member(registry, 1, "#Far", false).has_value());  // unknown: nothing
  EXPECT_EQ(revision(), start);
  ASSERT_TRUE(track_linked_channel_member(registry, 1, "#Far", true).has_value());
  ASSERT_TRUE(track_linked_channel_member(registry, 1, "#far", true).has_value());
  const auto made = record("#far");
  EXPECT_EQ(made.name, "#Far");
  EXPECT_EQ(made.member_limit, 100);
  EXPECT_EQ(made.min_level, 1U);
  EXPECT_FALSE(made.motd.empty());
  EXPECT_FALSE(made.origin_link.has_value());
  EXPECT_EQ(counts("#far"), (std::map<std::uint64_t, std::uint64_t>{{1, 2}}));
  // A leave for a link that holds nobody there is refused and changes nothing.
  const auto before = revision();
  EXPECT_EQ(track_linked_channel_member(registry, 2, "#far", false).error(), ChannelMembershipError::Storage);
  EXPECT_EQ(revision(), before);
  ASSERT_TRUE(track_linked_channel_member(registry, 1, "#far", false).has_value());
  ASSERT_TRUE(track_linked_channel_member(registry, 1, "#far", false).has_value());
  EXPECT_FALSE(exists("#far"));
  // A registered channel stays when its last remote member leaves.
  add("#kept", [](ChannelRecord& r) { r.registered = true; });
  ASSERT_TRUE(track_linked_channel_member(registry, 3, "#kept", true).has_value());
  ASSERT_TRUE(track_linked_channel_member(registry, 3, "#kept", false).has_value());
  EXPECT_TRUE(exists("#kept"));
  EXPECT_EQ(track_linked_channel_member(registry, 1, "bad\nname", true).error(), ChannelMembershipError::InvalidChannel);
}

TEST_F(LinkedChannels, AMoveChecksEveryNameBeforeItMovesAny) {
  for (const char* name : {"#a", "#b"}) ASSERT_TRUE(track_linked_channel_member(registry, 1, name, true).has_value());
  const auto start = revision();
  EXPECT_TRUE(move_linked_channel_members(registry, 1, 1, {"bad\nname"}).has_value());  // same link: nothing
  EXPECT_TRUE(move_linked_channel_members(registry, 1, 2, {}).has_value());
  EXPECT_EQ(revision(), start);
  struct Case {
    std::vector<std::string> names;
    ChannelMembershipError error;
  };
  const Case refused[] = {
      {{"#a", "bad\nname"}, ChannelMembershipError::InvalidChannel},
      {{"#a", "#missing"}, ChannelMembershipError::Storage},
      {{"#a", "#b", "#b"}, ChannelMembershipError::Storage},  // #b holds one member of link 1
  };
  for (const auto& c : refused) {
    EXPECT_EQ(move_linked_channel_members(registry, 1, 2, c.names).error(), c.error);
    EXPECT_EQ(counts("#a"), (std::map<std::uint64_t, std::uint64_t>{{1, 1}}));  // nothing moved
  }
  ASSERT_TRUE(move_linked_channel_members(registry, 1, 2, {"#a", "#B"}).has_value());
  EXPECT_EQ(counts("#a"), (std::map<std::uint64_t, std::uint64_t>{{2, 1}}));
  EXPECT_EQ(counts("#b"), (std::map<std::uint64_t, std::uint64_t>{{2, 1}}));
  EXPECT_EQ(revision(), start + 1);
}

TEST_F(LinkedChannels, ADefinitionCreatesOrUpdatesInPlace) {
  LinkedChannelDefinition definition{.min_level = 2, .name = "#Def", .topic = "theirs",
                                     .anonymous_label = std::optional<std::string>("anon"), .mode = kModeModerated,
                                     .member_limit = std::nullopt, .apply_settings = false};
  EXPECT_EQ(apply_linked_channel_definition(registry, 7, definition), true);
  auto made = record("#def");
  EXPECT_EQ(made.origin_link, 7U);
  EXPECT_EQ(made.member_limit, 100);
  EXPECT_TRUE(made.anonymous);
  EXPECT_EQ(is_channel_defined_by_link(registry, 7, "#DEF"), true);
  EXPECT_EQ(is_channel_defined_by_link(registry, 8, "#def"), false);
  // Known: without apply_settings only the anonymity changes; a label given as none clears it.
  definition.name = "#DEF";
  definition.topic = "changed";
  definition.anonymous_label = std::optional<std::string>();
  EXPECT_EQ(apply_linked_channel_definition(registry, 7, definition), false);
  made = record("#def");
  EXPECT_EQ(made.topic, "theirs");
  EXPECT_FALSE(made.anonymous);
  EXPECT_TRUE(made.anonymous_label.empty());
  EXPECT_EQ(made.name, "#Def");  // never renamed here
  definition.apply_settings = true;
  definition.member_limit = 20;
  definition.mode = kModeRegistered | kModePrivate;
  EXPECT_EQ(apply_linked_channel_definition(registry, 7, definition), false);
  made = record("#def");
  EXPECT_EQ(made.topic, "changed");
  EXPECT_EQ(made.member_limit, 20);
  EXPECT_TRUE(made.registered);
  EXPECT_TRUE(made.is_private);
}

// The settings a peer's definition brings to a known channel, as the channel holds its own with
// or without an order: from a peer that sends its ordered settings right after (keep_ordered)
// each setting held with an order stays, to be settled by order; every other one is the peer's.
TEST_F(LinkedChannels, ADefinitionKeepsTheSettingsHeldWithAnOrderForAPeerThatSendsItsOwn) {
  struct Case {
    const char* name;
    bool keep_ordered;
    bool topic_ordered, moderated_ordered, limit_ordered, level_ordered;
    const char* topic;
    std::uint64_t mode;
    std::uint16_t limit;
    std::uint64_t level;
  };
  constexpr std::uint64_t kOurs = kModePrivate | kModeModerated;
  constexpr std::uint64_t kTheirs = kModeTopic;
  const std::vector<Case> cases = {
      {"a plain peer's settings replace even ordered ones", false, true, true, true, true, "theirs", kTheirs, 20, 3},
      {"nothing ordered here takes every setting", true, false, false, false, false, "theirs", kTheirs, 20, 3},
      {"an ordered topic and letter stay", true, true, true, false, false, "ours", kTheirs | kModeModerated, 20, 3},
      {"an ordered limit and level stay", true, false, false, true, true, "theirs", kTheirs, 50, 2},
  };
  const protocol::ChangeOrder order{1700000000000, "here"};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string name = std::string("#held-") + std::to_string(&row - cases.data());
    LinkedChannelDefinition ours{.min_level = 2, .name = name, .topic = "ours", .mode = kOurs,
                                 .member_limit = 50, .apply_settings = false};
    ASSERT_EQ(apply_linked_channel_definition(registry, 7, ours), true);
    read([&](ChannelRegistryState& state) {
      ChannelRecord& record = state.channels.find(name)->second;
      if (row.topic_ordered) record.topic_order = order;
      if (row.moderated_ordered) record.mode_orders[2] = order;
      if (row.limit_ordered) record.limit_order = order;
      if (row.level_ordered) record.level_order = order;
      return 0;
    });
    const bool any_ordered = row.topic_ordered || row.moderated_ordered || row.limit_ordered || row.level_ordered;
    const auto held = held_channel_settings(registry);
    ASSERT_TRUE(held);
    EXPECT_EQ(std::ranges::count_if(*held, [&](const HeldChannelSettings& h) { return h.name == name; }),
              any_ordered ? 1 : 0);
    LinkedChannelDefinition theirs{.min_level = 3, .name = name, .topic = "theirs", .mode = kTheirs,
                                   .member_limit = 20, .apply_settings = true, .keep_ordered = row.keep_ordered};
    ASSERT_EQ(apply_linked_channel_definition(registry, 8, theirs), false);
    const ChannelRecord after = record(name);
    EXPECT_EQ(after.topic, row.topic);
    EXPECT_EQ(after.mode, row.mode);
    EXPECT_EQ(after.member_limit, row.limit);
    EXPECT_EQ(after.min_level, row.level);
  }
}

TEST_F(LinkedChannels, AnInboundDefinitionMakesAWelcomingChannelOnce) {
  EXPECT_EQ(apply_inbound_channel_definition(registry, 4, "#Hello"), true);
  EXPECT_EQ(record("#hello").topic, "Welcome to the #Hello channel.");
  EXPECT_EQ(record("#hello").origin_link, 4U);
  EXPECT_EQ(apply_inbound_channel_definition(registry, 5, "#hello"), false);
  EXPECT_EQ(record("#hello").origin_link, 4U);
  EXPECT_EQ(apply_inbound_channel_definition(registry, 4, std::string(33, 'x')).error(),
            ChannelMembershipError::InvalidChannel);
}

TEST_F(LinkedChannels, ALinksPictureIsAppliedWholeOrNotAtAll) {
  add("#local", [](ChannelRecord& r) { r.mode = kModeModerated; });
  join("#local", testing::member("ann", 1));
  ASSERT_TRUE(track_linked_channel_member(registry, 5, "#gone", true).has_value());  // only link 5 backs it
  ASSERT_TRUE(track_linked_channel_member(registry, 5, "#local", true).has_value());
  ASSERT_TRUE(track_linked_channel_member(registry, 6, "#local", true).has_value());

  LinkedChannelPicture picture;
  picture.definitions.push_back({.min_level = 1, .name = "#Theirs", .topic = "t", .anonymous_label = std::nullopt,
                                 .mode = 0, .member_limit = std::nullopt, .apply_settings = true});
  picture.users.push_back({"Bob", {"#local", "#theirs", "#New"}});
  picture.operators = {{"#local", "bob"}, {"#theirs", "nobody"}, {"#new", "carl"}};
  picture.voices = {{"#local", "BOB"}, {"#theirs", "bob"}};  // #theirs is not moderated
  picture.retractions = {{6, {"#local", "#unknown"}}};

  // An invalid name anywhere: nothing is prepared, nothing applied.
  auto broken = picture;
  broken.voices.push_back({"bad\nname", "bob"});
  EXPECT_EQ(prepare_linked_channel_projection(5, broken).error(), ChannelMembershipError::InvalidChannel);
  // A retraction the registry cannot honour fails the whole picture.
  auto overdrawn = picture;
  overdrawn.retractions.push_back({6, {"#local"}});
  const auto start = revision();
  auto prepared_overdrawn = prepare_linked_channel_projection(5, overdrawn);
  ASSERT_TRUE(prepared_overdrawn.has_value());
  EXPECT_EQ(apply_linked_channel_projection(registry, *prepared_overdrawn).error(), ChannelMembershipError::Storage);
  EXPECT_EQ(revision(), start);
  EXPECT_TRUE(exists("#gone"));
  EXPECT_FALSE(exists("#theirs"));

  auto prepared = prepare_linked_channel_projection(5, picture);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(apply_linked_channel_projection(registry, *prepared), true);
  EXPECT_EQ(revision(), start + 1);
  EXPECT_FALSE(exists("#gone"));  // no longer reported by link 5
  EXPECT_EQ(counts("#local"), (std::map<std::uint64_t, std::uint64_t>{{5, 1}}));
  EXPECT_EQ(record("#local").operators, std::vector<std::string>{"bob"});
  EXPECT_EQ(record("#local").voices, std::vector<std::string>{"BOB"});
  EXPECT_EQ(record("#theirs").origin_link, 5U);
  EXPECT_TRUE(record("#theirs").voices.empty());
  EXPECT_TRUE(record("#theirs").operators.empty());  // nobody is not among the link's users
  EXPECT_EQ(record("#new").name, "#New");
  EXPECT_TRUE(record("#new").operators.empty());  // carl is not among the link's users
  // The same picture again counts the link's members anew: the revision moves, the counts stay.
  auto again = prepare_linked_channel_projection(5, picture);
  ASSERT_TRUE(again.has_value());
  again->picture.retractions.clear();
  again->retraction_keys.clear();
  EXPECT_EQ(apply_linked_channel_projection(registry, *again), true);
  EXPECT_EQ(counts("#local"), (std::map<std::uint64_t, std::uint64_t>{{5, 1}}));
}

}  // namespace linked_channels_test
}  // namespace korvane::channel_membership

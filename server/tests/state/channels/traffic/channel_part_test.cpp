// Leaving, clearing and dropping: who is told, what stays of the channel, and that a recipient
// who cannot be shown the change never keeps anybody in.

#include "state/channels/traffic/channel_part.hpp"

#include <atomic>
#include <thread>

#include "state/channels/membership/texts/presence_notices.hpp"

#include <gtest/gtest.h>

#include "traffic_fixture.hpp"

namespace korvane::channel_membership::channel_part_tests {
namespace {

using traffic_testing::MemberSetup;
using traffic_testing::notice_texts;
using traffic_testing::session_of;

struct ChannelPartTest : traffic_testing::TrafficFixture, ::testing::Test {
  std::uint64_t revision() {
    return read([](ChannelRegistryState& state) { return state.revision; });
  }
  bool exists(std::string_view key) {
    return read([&](ChannelRegistryState& state) { return state.channels.contains(std::string(key)); });
  }
};

TEST_F(ChannelPartTest, TheLastSessionOfAUserIsAnnouncedAndAnEmptyAdHocChannelGoes) {
  add_channel("#jazz");
  seat("#jazz", {"alice", 1});
  seat("#jazz", {"Alice", 2});
  seat("#jazz", {"bob", 3});
  auto first = part_channel(registry, session_of(1), "#JAZZ", true, true);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->changed);
  EXPECT_FALSE(first->sole_session);
  EXPECT_TRUE(first->notices.empty());
  EXPECT_EQ(traffic_testing::frame_texts(first->frames), (std::vector<std::string>{"401:#jazz"}));

  auto second = part_channel(registry, session_of(2), "#jazz", true, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->sole_session);
  EXPECT_TRUE(second->frames.empty());
  EXPECT_EQ(notice_texts(second->notices), (std::vector<std::pair<int, std::string>>{{3, "407:#jazz Alice 5 3"}}));

  ASSERT_TRUE(part_channel(registry, session_of(3), "#jazz", true, true).has_value());
  EXPECT_FALSE(exists("#jazz"));
  EXPECT_TRUE(read([](ChannelRegistryState& state) { return state.session_channels.at(session_of(3)).empty(); }));
}

TEST_F(ChannelPartTest, WhatStaysOfAChannelItsLastLocalMemberLeaves) {
  struct Case {
    const char* name;
    bool registered;
    std::uint64_t linked;
    bool stays;
  };
  for (const Case& c : {Case{"ad hoc", false, 0, false}, Case{"held by a link", false, 4, true},
                        Case{"registered", true, 0, true}}) {
    SCOPED_TRACE(c.name);
    add_channel("#room", [&](ChannelRecord& record) {
      record.registered = c.registered;
      if (c.linked != 0) record.linked_member_counts[7] = c.linked;
    });
    seat("#room", {"alice", 1});
    ASSERT_TRUE(part_channel(registry, session_of(1), "#room", true, true).has_value());
    EXPECT_EQ(exists("#room"), c.stays);
    (void)registry.state->with([](ChannelRegistryState& state) { state.channels.clear(); });
  }
}

TEST_F(ChannelPartTest, NothingToRemoveIsTheUnchangedOutcome) {
  add_channel("#jazz");
  seat("#jazz", {"bob", 3});
  const std::uint64_t before = revision();
  for (std::string_view name : {"#jazz", "#nowhere", "", "#a\nb"}) {
    auto parted = part_channel(registry, session_of(1), name, true, true);
    ASSERT_TRUE(parted.has_value());
    EXPECT_FALSE(parted->changed);
    EXPECT_TRUE(parted->frames.empty());
  }
  EXPECT_EQ(revision(), before);
}

TEST_F(ChannelPartTest, ACloakedLeaverIsSeenGoingByOperatorsOnly) {
  add_channel("#jazz");
  seat("#jazz", {"ghost", 1, 2, true, true});
  seat("#jazz", {"user", 2, 1});
  seat("#jazz", {"mod", 3, 2});
  auto parted = part_channel(registry, session_of(1), "#jazz", true, false);
  ASSERT_TRUE(parted.has_value());
  EXPECT_EQ(notice_texts(parted->notices), (std::vector<std::pair<int, std::string>>{{3, "407:#jazz ghost 5 3"}}));
}

// A CP932 member cannot be shown a nick with an emoji: the leaver goes all the same, the
// member is skipped and counted, and the change counter moves.
TEST_F(ChannelPartTest, AMemberWhoCannotBeShownThePartDoesNotKeepTheLeaverIn) {
  add_channel("#jazz");
  seat("#jazz", {"sun\xe2\x98\x80", 1});
  seat("#jazz", {"kenji", 2, 1, false});
  seat("#jazz", {"bob", 3});
  const std::uint64_t before = revision();
  auto parted = part_channel(registry, session_of(1), "#jazz", true, true);
  ASSERT_TRUE(parted.has_value());
  EXPECT_TRUE(parted->changed);
  EXPECT_EQ(parted->skipped, 1u);
  EXPECT_EQ(notice_texts(parted->notices),
            (std::vector<std::pair<int, std::string>>{{3, "407:#jazz sun\xe2\x98\x80 5 3"}}));
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(read([](ChannelRegistryState& state) { return state.channels.at("#jazz").members.size(); }), 2u);
}

TEST_F(ChannelPartTest, AClearTellsEachMemberInOrderAndKeepsTheChannel) {
  add_channel("#jazz", [](ChannelRecord& record) {
    record.topic = "kept";
    record.linked_member_counts[2] = 9;
  });
  seat("#jazz", {"A", 1});
  seat("#jazz", {"B", 2});
  seat("#jazz", {"b", 3});
  auto cleared = clear_or_drop_channel(registry, "#JAZZ", false);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(notice_texts(cleared->notices),
            (std::vector<std::pair<int, std::string>>{{1, "401:#jazz"},
                                                      {2, "407:#jazz A 5 3"},
                                                      {3, "407:#jazz A 5 3"},
                                                      {2, "401:#jazz"},
                                                      {3, "401:#jazz"}}));
  EXPECT_EQ(cleared->departed, (std::vector<std::string>{"A", "b"}));
  read([](ChannelRegistryState& state) {
    const auto& record = state.channels.at("#jazz");
    EXPECT_TRUE(record.members.empty());
    EXPECT_TRUE(record.linked_member_counts.empty());
    EXPECT_EQ(record.topic, "kept");
    for (const auto& [handle, keys] : state.session_channels) EXPECT_FALSE(keys.contains("#jazz"));
  });
}

TEST_F(ChannelPartTest, ADropRemovesTheChannelEvenWhenAMemberCannotBeTold) {
  add_channel("#\xe2\x98\x80");
  seat("#\xe2\x98\x80", {"kenji", 1, 1, false});
  seat("#\xe2\x98\x80", {"bob", 2});
  const std::uint64_t before = revision();
  auto dropped = clear_or_drop_channel(registry, "#\xe2\x98\x80", true);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->skipped, 1u);  // the 401 for kenji
  EXPECT_EQ(dropped->departed, (std::vector<std::string>{"kenji", "bob"}));
  EXPECT_FALSE(exists("#\xe2\x98\x80"));
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(ChannelPartTest, AClearOfABadOrUnknownNameIsInvalidChannel) {
  for (std::string_view name : {"#nowhere", "", "#a\rb", "#0123456789012345678901234567890123"}) {
    EXPECT_EQ(clear_or_drop_channel(registry, name, false).error(), ChannelMembershipError::InvalidChannel) << name;
  }
}

}  // namespace
}  // namespace korvane::channel_membership::channel_part_tests

namespace korvane::channel_membership::channel_part_tests {
namespace {

// A part racing the session's end: whichever runs first, the member is gone once, the other
// finds nothing to do, and the index and the channel agree. Run it under ThreadSanitizer too.
TEST_F(ChannelPartTest, APartRacingALogoutRemovesTheMemberOnce) {
  for (int round = 0; round < 500; ++round) {
    add_channel("#race", [](ChannelRecord& record) { record.registered = true; });
    seat("#race", {"alice", 1});
    seat("#race", {"bob", 2});
    std::atomic<int> told{0};
    std::thread parting([&] {
      auto parted = part_channel(registry, session_of(1), "#race", true, true);
      if (parted && parted->changed) told += static_cast<int>(parted->notices.size());
    });
    std::thread ending([&] {
      auto left = leave_all_channels(registry, session_of(1));
      if (left) told += static_cast<int>(left->notifications.size());
    });
    parting.join();
    ending.join();
    EXPECT_EQ(told.load(), 1);  // bob hears of it once
    read([](ChannelRegistryState& state) {
      const auto& members = state.channels.at("#race").members;
      EXPECT_EQ(members.size(), 1u);
      const auto index = state.session_channels.find(session_of(1));
      EXPECT_TRUE(index == state.session_channels.end() || !index->second.contains("#race"));
    });
    (void)registry.state->with([](ChannelRegistryState& state) {
      state.channels.clear();
      state.session_channels.clear();
    });
    (void)received(2);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace korvane::channel_membership::channel_part_tests

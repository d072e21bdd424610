#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "directory_test_support.hpp"

namespace korvane::remote_user_directory {
namespace {

using lock_rank::highest_held_rank;
using lock_rank::LockRank;
using lock_rank::RankGuard;

using testing::nicknames;
using testing::user;

TEST(RemoteChannels, JoinsAndPartsCompareByChannelKeyAndKeepTheFirstSpelling) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10)));
  const auto r = d.read_directory_revision().value();
  EXPECT_EQ(d.add_remote_user_channel(1, "Alice", "#Music"), MembershipChange::Changed);
  EXPECT_EQ(d.add_remote_user_channel(1, "alice", "#MUSIC"), MembershipChange::Unchanged);
  EXPECT_EQ(d.remote_user_channels("alice").value(), std::vector<std::string>{"#Music"});
  EXPECT_EQ(d.drop_remote_user_channel(1, "alice", "#music"), MembershipChange::Changed);
  EXPECT_EQ(d.drop_remote_user_channel(1, "alice", "#music"), MembershipChange::Unchanged);
  EXPECT_EQ(d.read_directory_revision().value(), r + 2);
  EXPECT_TRUE(d.remote_user_channels("alice")->empty());
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(RemoteChannels, RefusedJoins) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10)));
  struct Case {
    LinkId link;
    std::string nickname;
    std::string channel;
    MembershipChange result;
  };
  const Case cases[] = {
      {1, "alice", std::string(33, 'a'), MembershipChange::Rejected},
      {1, "alice", "#a\nb", MembershipChange::Rejected},
      {1, "alice", "", MembershipChange::Rejected},
      {1, "nobody", "#a", MembershipChange::Unchanged},
      {2, "alice", "#a", MembershipChange::OwnerMismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.add_remote_user_channel(c.link, c.nickname, c.channel), c.result) << c.channel;
  }
  EXPECT_EQ(d.add_remote_user_channel(1, "alice", std::string(32, 'a')), MembershipChange::Changed);
  EXPECT_FALSE(d.lookup_remote_user_channels("nobody")->has_value());
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(RemoteChannels, MemberCollectionFollowsLinkThenRecordingOrderAndListsEachUserOnce) {
  RemoteUserDirectory d;
  // Recorded through links 2, 1, 2, 1: collected as link 1 (dave, bob), then link 2 (carol, erin).
  ASSERT_TRUE(d.record_remote_user(user("carol", 2, 20)));
  ASSERT_TRUE(d.record_remote_user(user("dave", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("erin", 2, 20)));
  ASSERT_TRUE(d.record_remote_user(user("bob", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("frank", 1, 10)));
  for (auto [link, name] : {std::pair{2u, "erin"}, {1u, "bob"}, {2u, "carol"}, {1u, "dave"}}) {
    ASSERT_EQ(d.add_remote_user_channel(link, name, "#music"), MembershipChange::Changed);
  }
  ASSERT_EQ(d.add_remote_user_channel(1, "frank", "#musical"), MembershipChange::Changed);
  EXPECT_EQ(nicknames(*d.collect_remote_channel_members("#MUSIC")),
            (std::vector<std::string>{"dave", "bob", "carol", "erin"}));
  EXPECT_TRUE(d.collect_remote_channel_members(std::string(40, '#'))->empty());

  // Forgetting the channel empties the lists; forgetting one nobody is in changes nothing.
  ASSERT_TRUE(d.forget_remote_channel("#Music"));
  EXPECT_TRUE(d.collect_remote_channel_members("#music")->empty());
  EXPECT_EQ(nicknames(*d.collect_remote_channel_members("#musical")), std::vector<std::string>{"frank"});
  const auto r = d.read_directory_revision().value();
  ASSERT_TRUE(d.forget_remote_channel("#nobody"));
  EXPECT_EQ(d.read_directory_revision().value(), r);
  EXPECT_FALSE(d.forget_remote_channel(std::string(33, 'x')));
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(RemoteChannels, MemberCollectionUsesItsIndexOverManyUsers) {
  RemoteUserDirectory d;
  constexpr int kUsers = 100'000;
  for (int i = 0; i < kUsers; ++i) {
    const auto name = "u" + std::to_string(i);
    ASSERT_TRUE(d.record_remote_user(user(name, 1 + i % 4, 10)));
    ASSERT_EQ(d.add_remote_user_channel(1 + i % 4, name, "#c" + std::to_string(i % 1000)), MembershipChange::Changed);
  }
  // The fastest of twenty batches of ten calls: a busy machine slows some batches down, but
  // rarely all of them. A walk over every user takes tens of milliseconds per call even
  // unsanitized, so a batch would take hundreds; the index takes about a millisecond per call
  // sanitized.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int batch = 0; batch < 20; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(d.collect_remote_channel_members("#C7")->size(), 100u);
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(100));
}

// Link events and lookups from several threads at once: link handlers hold the user-ownership
// lock around their directory calls, as the link layer does; relayed changes take it inside.
TEST(RemoteUserDirectoryConcurrency, LinkEventsAndLookupsKeepTheTablesConsistent) {
  auto ownership = std::make_shared<std::mutex>();
  RemoteUserDirectory d{ownership};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> lookups{0};

  auto link_events = [&](LinkId link, int seed) {
    for (int round = 0; round < 300; ++round) {
      const auto name = "user" + std::to_string((seed + round) % 40);
      RankGuard rank{LockRank::UserOwnership};
      std::lock_guard held{*ownership};
      switch (round % 5) {
        case 0: (void)d.record_remote_user(user(name, link, 10)); break;
        case 1: (void)d.add_remote_user_channel(link, name, "#chan" + std::to_string(round % 3)); break;
        case 2: (void)d.rehome_remote_user(user(name, link, 10)); break;
        case 3: (void)d.drop_remote_user_channel(link, name, "#chan1"); break;
        case 4:
          if (round % 50 == 4) {
            d.forget_link(link);
          } else {
            (void)d.remove_remote_user(name);
          }
          break;
      }
    }
  };
  auto relayed_changes = [&] {
    for (int round = 0; round < 300; ++round) {
      const auto name = "user" + std::to_string(round % 40);
      (void)d.set_remote_user_data_port(name, 1 + round % 3, 10, static_cast<std::uint16_t>(round));
      (void)d.demote_remote_user(name, 1 + round % 3, 10, 3, std::nullopt);
    }
  };
  auto reader = [&] {
    while (!stop.load()) {
      (void)d.find_remote_user("user3");
      (void)d.collect_remote_channel_members("#chan0");
      (void)d.snapshot_remote_users_excluding_links({2});
      EXPECT_TRUE(d.tables_consistent().value());
      lookups.fetch_add(1);
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  threads.emplace_back(link_events, 1, 0);
  threads.emplace_back(link_events, 2, 7);
  threads.emplace_back(link_events, 3, 13);
  threads.emplace_back(relayed_changes);
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  stop = true;
  threads[0].join();
  threads[1].join();
  EXPECT_GT(lookups.load(), 0u);
  EXPECT_TRUE(d.tables_consistent().value());
  EXPECT_EQ(highest_held_rank(), 0);
}

TEST(RemoteUserDirectoryLockOrder, TakingTheOwnershipLockUnderTheDirectoryRankStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "the rank check runs in debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RemoteUserDirectory d;
  EXPECT_DEATH(
      {
        RankGuard directory{LockRank::RemoteDirectory};
        (void)d.set_remote_user_data_port("alice", 1, 10, 1);
      },
      "lock order violated");
  EXPECT_DEATH(
      {
        RankGuard setting{LockRank::LiveSetting};
        (void)d.find_remote_user("alice");
      },
      "lock order violated");
#endif
}

}  // namespace
}  // namespace korvane::remote_user_directory

#include "links/sync/inbound/remote_departures.hpp"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "inbound_test_support.hpp"

namespace korvane::link_sync_inbound {
namespace {

using channel_membership::testing::member;

struct RemoteDepartures : testing::HookWorld, ::testing::Test {
  void SetUp() override {
    add("#jazz");
    add("#pop");
    join("#jazz", member("local", 1));
  }
};

TEST_F(RemoteDepartures, LinkEndRemovesOnlyItsUsersTellsTheChannelAndThenTheWatchers) {
  remote("alice", 5, 10, {"#jazz"});
  remote("bob", 6, 11, {"#jazz"});

  drop_link_users(services(), 5);

  EXPECT_FALSE(directory->find_remote_user("alice")->has_value());
  EXPECT_TRUE(directory->find_remote_user("bob")->has_value());
  EXPECT_EQ(linked_count("#jazz", 5), 0u);
  EXPECT_EQ(linked_count("#jazz", 6), 1u);
  ASSERT_EQ(delivered.size(), 1u);  // the part notice to the local member
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"alice", false}}));
  EXPECT_TRUE(lines.str().empty());
}

TEST_F(RemoteDepartures, LinkWithoutUsersStillDropsItsChannelCountsAndSendsNothing) {
  ASSERT_TRUE(channel_membership::track_linked_channel_member(registry, 5, "#pop", true));
  drop_link_users(services(), 5);
  EXPECT_EQ(linked_count("#pop", 5), 0u);
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(announcer->departed.empty());
}

TEST_F(RemoteDepartures, ChannelFailureBeforeTheRemovalChangesNothingAndTellsNobody) {
  remote("alice", 5, 10, {"#jazz", "#pop"});
  poison_channels();

  drop_link_users(services(), 5);

  EXPECT_TRUE(directory->find_remote_user("alice")->has_value());
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(announcer->departed.empty());
  EXPECT_EQ(lines.str(), "KORVANE_SERVER_LINK_DEGRADED disconnect-notification\n");
}

TEST_F(RemoteDepartures, OfflineServerTakesItsUsersAndLeavesTheOtherServerBehindTheSameLink) {
  remote("carol", 5, 10, {"#jazz"});
  remote("dave", 5, 12, {"#jazz"});

  drop_offline_server_users(services(), 10, 5);

  EXPECT_FALSE(directory->find_remote_user("carol")->has_value());
  EXPECT_TRUE(directory->find_remote_user("dave")->has_value());
  EXPECT_EQ(linked_count("#jazz", 5), 1u);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"carol", false}}));
}

TEST_F(RemoteDepartures, OfflineServerReportedByAnotherLinkSessionRemovesNobody) {
  remote("carol", 5, 10, {"#jazz"});
  drop_offline_server_users(services(), 10, 6);
  EXPECT_TRUE(directory->find_remote_user("carol")->has_value());
  EXPECT_EQ(linked_count("#jazz", 5), 1u);
  EXPECT_TRUE(announcer->departed.empty());
}

// A link that ends while another link's users are being applied waits for the user-ownership
// lock, then takes only its own users.
TEST_F(RemoteDepartures, LinkEndWaitsForAnApplyInProgressAndTakesOnlyItsOwnUsers) {
  remote("alice", 5, 10, {"#jazz"});
  std::unique_lock apply_in_progress(*directory->user_ownership_lock());
  std::thread ending([this] { drop_link_users(services(), 5); });
  remote("bob", 6, 11, {"#jazz"});
  EXPECT_TRUE(directory->find_remote_user("alice")->has_value());
  apply_in_progress.unlock();
  ending.join();
  EXPECT_FALSE(directory->find_remote_user("alice")->has_value());
  EXPECT_TRUE(directory->find_remote_user("bob")->has_value());
  EXPECT_EQ(linked_count("#jazz", 6), 1u);
}

TEST_F(RemoteDepartures, QuietDepartureIsStillAnnounced) {
  const std::vector<server_link::DepartedUser> departures{{"erin", true}, {"frank", false}};
  announce_departed_users(services(), departures, 3);
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"erin", true}, {"frank", false}}));
}

}  // namespace
}  // namespace korvane::link_sync_inbound

#include "links/sync/initial_link_sync_gathering.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

using ::testing::Return;

class MockSource : public LinkSyncSource {
 public:
  MOCK_METHOD((std::expected<InitialSyncSnapshot, LinkSyncErrorId>), build_initial_sync_snapshot, (),
              (override));
  MOCK_METHOD((std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId>), read_online_user,
              (std::string_view), (override));
  MOCK_METHOD((std::expected<std::optional<PointBalance>, LinkSyncErrorId>), read_registered_balance,
              (std::string_view, std::string_view), (override));
  MOCK_METHOD((std::expected<PointBalances, LinkSyncErrorId>), read_point_balances, (), (override));
  MOCK_METHOD((std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId>),
              read_registered_notice, (std::string_view), (override));
  MOCK_METHOD((std::expected<OnlineNameListing, LinkSyncErrorId>), list_online_names, (), (override));
};

InitialSyncSnapshot snapshot_with_count(std::uint64_t count) {
  InitialSyncSnapshot snapshot;
  snapshot.online_user_count = count;
  return snapshot;
}

TEST(InitialLinkSyncGathering, WithoutWishesOnlyTheSnapshotIsRead) {
  auto source = std::make_shared<MockSource>();
  EXPECT_CALL(*source, build_initial_sync_snapshot()).WillOnce(Return(snapshot_with_count(3)));
  EXPECT_CALL(*source, read_point_balances()).Times(0);
  EXPECT_CALL(*source, list_online_names()).Times(0);
  auto gathered = gather_initial_link_sync(source, false, false);
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(gathered->snapshot.online_user_count, 3u);
  EXPECT_TRUE(gathered->point_balances.empty());
  EXPECT_TRUE(gathered->online_names.empty());
}

TEST(InitialLinkSyncGathering, FailuresOfEachStep) {
  struct Case {
    const char* name;
    bool snapshot_fails;
    bool balances_fail;
    bool names_fail;
    std::optional<std::string_view> error;  // none: success
    std::string_view diagnostic;
  };
  const std::vector<Case> cases{
      {"snapshot", true, false, false, "share-epoch", ""},
      {"balances", false, true, false, "point-balances",
       "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=point-balances-point-balances\n"},
      {"names", false, false, true, std::nullopt,
       "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=korvane-extensions-online-names\n"},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<MockSource>();
    EXPECT_CALL(*source, build_initial_sync_snapshot())
        .WillOnce(Return(c.snapshot_fails
                             ? std::expected<InitialSyncSnapshot, LinkSyncErrorId>(
                                   std::unexpected(LinkSyncErrorId("share-epoch")))
                             : snapshot_with_count(1)));
    if (c.snapshot_fails) {
      EXPECT_CALL(*source, read_point_balances()).Times(0);
    } else {
      EXPECT_CALL(*source, read_point_balances())
          .WillOnce(Return(c.balances_fail ? std::expected<PointBalances, LinkSyncErrorId>(
                                                 std::unexpected(LinkSyncErrorId("point-balances")))
                                           : PointBalances{{AccountId{}, 5}}));
    }
    if (c.snapshot_fails || c.balances_fail) {
      EXPECT_CALL(*source, list_online_names()).Times(0);
    } else {
      EXPECT_CALL(*source, list_online_names())
          .WillOnce(Return(c.names_fail ? std::expected<OnlineNameListing, LinkSyncErrorId>(
                                              std::unexpected(LinkSyncErrorId("online-names")))
                                        : OnlineNameListing{{"alice", std::nullopt}}));
    }
    ::testing::internal::CaptureStderr();
    auto gathered = gather_initial_link_sync(source, true, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic) << c.name;
    if (c.error) {
      ASSERT_FALSE(gathered.has_value()) << c.name;
      EXPECT_EQ(gathered.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(gathered.has_value()) << c.name;
      EXPECT_EQ(gathered->point_balances.size(), 1u) << c.name;
      EXPECT_TRUE(gathered->online_names.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::server_link

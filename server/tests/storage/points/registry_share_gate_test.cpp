#include "storage/points/registry_share_gate.hpp"

#include <gtest/gtest.h>

#include "point_store_fixture.hpp"

namespace korvane::points {
namespace {

class RegistryShareGateTest : public testing::PointStoreTest {};

// While share storage is not wired in, the stored default document still lets every search,
// browse and download through; enabling a condition makes the gate unavailable instead.
TEST_F(RegistryShareGateTest, DefaultsAllowWithoutShareStorageAndAnEnabledGateCannotAnswer) {
  const PointRuleContext context{store(), nullptr};
  for (const auto restriction : {ShareRestriction::Search, ShareRestriction::BrowseQueue}) {
    EXPECT_EQ(check_session_share_threshold(context, nullptr, {}, std::string_view("bob"), restriction).status,
              ShareGateStatus::Allowed);
  }
  auto current = read_point_settings(database());
  ASSERT_TRUE(current.has_value());
  auto settings = current->settings;
  settings.browse_queue_block.share_count.enabled = true;
  ASSERT_TRUE(save_point_settings(database(), current->revision, settings).has_value());
  EXPECT_EQ(check_session_share_threshold(context, nullptr, {}, std::nullopt, ShareRestriction::Search).status,
            ShareGateStatus::Allowed);
  EXPECT_EQ(check_session_share_threshold(context, nullptr, {}, std::nullopt, ShareRestriction::BrowseQueue).status,
            ShareGateStatus::Unavailable);
  const PointRuleContext no_database{std::nullopt, nullptr};
  EXPECT_EQ(check_session_share_threshold(no_database, nullptr, {}, std::nullopt, ShareRestriction::BrowseQueue).status,
            ShareGateStatus::Allowed);
}

}  // namespace
}  // namespace korvane::points

#include "network/client_listener/stored_listener_status.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::open_nap_listener {
namespace {

TEST(RuntimeHelpersTest, TheListenerStatusComesFromTheStoredSettings) {
  db::testing::TempDatabase scratch;
  auto database = db::schema::open_main_database(scratch.path());
  ASSERT_TRUE(database.has_value()) << database.error().debug_string();
  auto task = load_listener_status_task(*database);
  EXPECT_EQ(task(), std::nullopt);  // nothing stored yet: no status
  ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example").has_value());
  const auto status = task();
  ASSERT_TRUE(status.has_value());
  // The first start stores 0.0.0.0:8888 with IPv6 listening on, which adds "::" on that port.
  EXPECT_EQ(status->addresses.size(), 2u);
  EXPECT_EQ(status->ipv6_port, 8888);
}

}  // namespace
}  // namespace korvane::open_nap_listener

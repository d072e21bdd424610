#include "settings/store/stored_settings_flag.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::open_nap_settings {
namespace {

TEST(RuntimeHelpersTest, AStoredSwitchIsReadFreshAndFalseWithoutSettings) {
  using open_nap_settings::OpenNapSettings;
  EXPECT_FALSE(read_stored_settings_flag(nullptr, &OpenNapSettings::prevent_shouting));
  db::testing::TempDatabase scratch;
  auto database = db::schema::open_main_database(scratch.path());
  ASSERT_TRUE(database.has_value()) << database.error().debug_string();
  EXPECT_FALSE(read_stored_settings_flag(&*database, &OpenNapSettings::prevent_shouting));  // nothing stored
  ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example").has_value());
  EXPECT_TRUE(read_stored_settings_flag(&*database, &OpenNapSettings::prevent_shouting));
  EXPECT_FALSE(read_stored_settings_flag(&*database, &OpenNapSettings::upnp_enabled));
}

}  // namespace
}  // namespace korvane::open_nap_settings

#include "settings/control/full_settings_record.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

OpenNapSettings named(std::string name) {
  OpenNapSettings settings;
  settings.server_fqdn = std::move(name);
  return settings;
}

// The tasks that follow the saved settings hear of every save, each once it is the record in
// force; a save before anyone observes is heard by nobody.
TEST(FullSettingsRecord, AnObserverHearsOfEachRecordOnceItIsInForce) {
  FullSettingsRecord record(std::make_shared<const OpenNapSettings>(named("start")));
  record.accept(named("unheard"));
  std::vector<std::string> heard;
  record.observe([&](const std::shared_ptr<const OpenNapSettings>& saved) {
    ASSERT_TRUE(saved);
    EXPECT_EQ(record.current(), saved) << "already in force";
    heard.push_back(saved->server_fqdn);
  });
  record.accept(named("first"));
  record.accept(named("second"));
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace korvane::open_nap_settings

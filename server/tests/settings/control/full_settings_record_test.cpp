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

// A name saved while the server runs is the one read from the save on, by every copy made before
// it; an empty saved name, or no record at all, leaves the name the start read.
TEST(SavedServerName, ReadsTheNamesAsSavedLast) {
  auto record = std::make_shared<FullSettingsRecord>(std::make_shared<const OpenNapSettings>(named("twin.example")));
  const SavedServerName names(record, "twin.example", "started");
  const SavedServerName copy = names;
  const struct {
    const char* saved_name;
    const char* saved_display;
    const char* name;
    const char* shown;
  } cases[] = {
      {"alpha.example", "Alpha", "alpha.example", "Alpha"},
      {"beta.example", "", "beta.example", "beta.example"},
      {"", "Gamma", "twin.example", "Gamma"},
  };
  for (const auto& one : cases) {
    OpenNapSettings saved = named(one.saved_name);
    saved.display_name = one.saved_display;
    record->accept(std::move(saved));
    EXPECT_EQ(names.name(), one.name) << one.saved_name;
    EXPECT_EQ(copy.shown(), one.shown) << one.saved_name;
  }
  const SavedServerName without_record("start.example", "");
  EXPECT_EQ(without_record.name(), "start.example");
  EXPECT_EQ(without_record.shown(), "start.example");
}

}  // namespace
}  // namespace korvane::open_nap_settings

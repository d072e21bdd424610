// A settings record as the keys of its two stored documents: the listener document's key and
// the runtime document's keys side by side, each with the value the document stores.

#include "app/import/settings_key_map.hpp"

#include <gtest/gtest.h>

#include "settings/record/settings_construction.hpp"

namespace korvane::facenap_import {
namespace {

TEST(SettingsKeyMap, HoldsTheKeysOfBothDocuments) {
  auto settings = open_nap_settings::default_open_nap_settings("korvane.example").value();
  auto defaults = settings_key_map(settings);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->contains("endpoints"));
  EXPECT_TRUE(defaults->contains("motd"));
  EXPECT_TRUE(defaults->contains("maxPayload"));
  EXPECT_EQ(defaults->at("serverFqdn"), boost::json::value("korvane.example"));

  // A changed field shows in its key only.
  settings.motd = "welcome";
  auto changed = settings_key_map(settings);
  ASSERT_TRUE(changed.has_value());
  ASSERT_EQ(changed->size(), defaults->size());
  std::vector<std::string> differing;
  for (const auto& [key, value] : *changed) {
    if (defaults->at(key) != value) differing.push_back(key);
  }
  EXPECT_EQ(differing, (std::vector<std::string>{"motd"}));
}

}  // namespace
}  // namespace korvane::facenap_import

// A settings record as the keys of its two stored documents: the listener document's key and
// the runtime document's keys side by side, each with the value the document stores.

#include "app/import/review/settings_key_map.hpp"

#include <gtest/gtest.h>

#include "settings/record/settings_construction.hpp"

namespace korvane::facenap_review {
namespace {

TEST(SettingsKeyMap, HoldsTheKeysOfBothDocuments) {
  auto settings = open_nap_settings::default_open_nap_settings("korvane.example").value();
  auto defaults = flatten_settings_documents(settings);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->contains("endpoints"));
  EXPECT_TRUE(defaults->contains("motd"));
  EXPECT_TRUE(defaults->contains("maxPayload"));
  EXPECT_EQ(defaults->at("serverFqdn"), boost::json::value("korvane.example"));
  EXPECT_TRUE(defaults->at("endpoints").is_array());

  // A changed field shows in its key only.
  settings.motd = "welcome";
  auto changed = flatten_settings_documents(settings);
  ASSERT_TRUE(changed.has_value());
  ASSERT_EQ(changed->size(), defaults->size());
  std::vector<std::string> differing;
  for (const auto& member : *changed) {
    if (!settings_values_equal(defaults->at(member.key()), member.value())) differing.emplace_back(member.key());
  }
  EXPECT_EQ(differing, (std::vector<std::string>{"motd"}));
}

}  // namespace
}  // namespace korvane::facenap_review

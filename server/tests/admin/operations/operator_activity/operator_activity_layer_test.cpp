#include "admin/operations/operator_activity/operator_activity_layer.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace korvane::admin_operator_activity {
namespace {

using admin_session_auth::SettingChangeNote;

boost::json::object object(std::string_view text) { return boost::json::parse(text).as_object(); }

TEST(SettingsFamilyOf, NamesTheFamilyOfEachSettingsPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/api/v1/admin/settings/login", "login"},
      {"/api/v1/admin/settings/admin-access", "admin-access"},
      {"/api/v1/settings/log-output", "log-output"},
      {"/api/v1/admin/link-settings", "link-settings"},
      {"/api/v1/admin/startup-registration", "startup-registration"},
      {"/api/v1/admin/settings/", ""},
      {"/api/v1/admin/channels/registered", ""},
      {"/api/v1/admin/link-settings/extra", ""},
  };
  for (const auto& [path, family] : cases) EXPECT_EQ(settings_family_of(path), family) << path;
}

TEST(SettingChanges, ListsChangedKeysWithOldAndNewValuesAndSkipsTheRevision) {
  const auto before = object(R"({"revision":1,"allowUnregistered":true,"levels":["a","b"],"limit":5,"gone":1})");
  const auto after = object(R"({"revision":2,"allowUnregistered":false,"levels":["a","b"],"limit":5,"added":{"b":1,"a":2}})");
  const std::vector<SettingChangeNote> expected = {
      {"allowUnregistered", "true", "false"},
      {"added", "null", R"({"a":2,"b":1})"},
      {"gone", "1", "null"},
  };
  EXPECT_EQ(setting_changes(before, after), expected);
}

TEST(SettingChanges, NothingForAnUnchangedDocumentOrItsSentPayload) {
  const auto before = object(R"({"revision":1,"body":"hi","sentPayload":{"size":2,"limit":9}})");
  const auto after = object(R"({"revision":2,"body":"hi","sentPayload":{"size":2,"limit":10}})");
  EXPECT_TRUE(setting_changes(before, after).empty());
}

}  // namespace
}  // namespace korvane::admin_operator_activity

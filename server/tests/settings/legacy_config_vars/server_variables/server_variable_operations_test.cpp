#include "settings/legacy_config_vars/server_variables/server_variable_operations.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "server_variables_fixture.hpp"

namespace korvane::legacy_config_vars {
namespace {

using Outcome = VariableSetOutcome;
using testing::ServerVariablesTest;

std::vector<std::string> names_of(const VariableValues& values) {
  std::vector<std::string> names;
  for (const auto& [name, value] : values) names.push_back(name);
  return names;
}

TEST_F(ServerVariablesTest, ListingFollowsTheTableAndWhatCanBeRead) {
  std::vector<std::string> expected(kSettingsVariableNames.begin(), kSettingsVariableNames.end());
  expected.emplace_back("allow_create_channels");
  EXPECT_EQ(names_of(list_server_variables(*context_)), expected);

  with_link_settings();
  for (const char* name : {"hub_syncban", "hub_syncreg", "hub_syncblock", "max_servers_enabled",
                           "max_servers"}) {
    expected.emplace_back(name);
  }
  const VariableValues listed = list_server_variables(*context_);
  EXPECT_EQ(names_of(listed), expected);
  EXPECT_EQ(listed.back().second, "0");

  // Without the settings record, the seventeen are left out.
  exec("UPDATE app_settings SET revision = 9 WHERE section = 'open_nap_listeners'");
  EXPECT_EQ(list_server_variables(*context_).size(), 6u);
}

TEST_F(ServerVariablesTest, ReadingByName) {
  const struct {
    std::string_view name;
    std::optional<std::string> without_links;
    std::optional<std::string> with_links;
  } cases[] = {
      {"max_clones", "3", "3"},
      {"share_error_inform", "yes", "yes"},
      {"allow_create_channels", "no", "no"},
      {"hub_syncban", std::nullopt, "yes"},
      {"network_hub", std::nullopt, "no"},
      {"auto_startup", std::nullopt, std::nullopt},
      {"no_such_variable", std::nullopt, std::nullopt},
      {"MAX_CLONES", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(get_server_variable(*context_, c.name), c.without_links) << c.name;
  with_link_settings();
  for (const auto& c : cases) EXPECT_EQ(get_server_variable(*context_, c.name), c.with_links) << c.name;
}

TEST_F(ServerVariablesTest, SettingEachKindOfVariable) {
  EXPECT_EQ(set_server_variable(*context_, "max_clones", "+5", "op"), Outcome::Saved);
  EXPECT_EQ(stored_settings().max_connections_per_ip, 5u);
  EXPECT_EQ(text("SELECT updated_by FROM app_settings WHERE section = 'open_nap_runtime'"), "op");
  EXPECT_EQ(set_server_variable(*context_, "max_clones", "257", "op"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "share_error_inform", "on", "op"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "network_hub", "on", "op"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "no_such_variable", "on", "op"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "auto_startup", "on", "op"), Outcome::Failed);
  EXPECT_EQ(set_server_variable(*context_, "auto_startup", "yes", "op"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "hub_syncban", "off", "op"), Outcome::Failed);

  with_link_settings();
  EXPECT_EQ(set_server_variable(*context_, "hub_syncban", "yes", "op"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "hub_syncban", "off", "op"), Outcome::Saved);
  EXPECT_EQ(get_server_variable(*context_, "hub_syncban"), "no");
  EXPECT_EQ(set_server_variable(*context_, "max_servers_enabled", "on", "op"), Outcome::Saved);
  EXPECT_EQ(get_server_variable(*context_, "max_servers"), "1");
  EXPECT_EQ(set_server_variable(*context_, "max_servers", "7", "op"), Outcome::Saved);
  EXPECT_EQ(set_server_variable(*context_, "max_servers_enabled", "on", "op"), Outcome::Saved);
  EXPECT_EQ(get_server_variable(*context_, "max_servers"), "7");
  EXPECT_EQ(set_server_variable(*context_, "max_servers_enabled", "off", "op"), Outcome::Saved);
  EXPECT_EQ(get_server_variable(*context_, "max_servers_enabled"), "no");
  EXPECT_EQ(set_server_variable(*context_, "max_servers", "3", "op"), Outcome::Saved);
  EXPECT_EQ(set_server_variable(*context_, "max_servers", "0", "op"), Outcome::Saved);
  EXPECT_EQ(get_server_variable(*context_, "max_servers_enabled"), "no");
  EXPECT_EQ(set_server_variable(*context_, "max_servers", "4294967296", "op"), Outcome::Rejected);
}

TEST_F(ServerVariablesTest, ASaveAppliesWhenTheControlIsThere) {
  context_->settings_control.emplace(context_->database, nullptr);
  EXPECT_EQ(set_server_variable(*context_, "max_users_per_minute", "30", "op"), Outcome::Saved);
  EXPECT_EQ(context_->settings_control->cells().login_rate->with(
                [](open_nap_settings::LoginRateLimits& l) { return l.max_new_logins_per_minute; }),
            30u);
  EXPECT_EQ(context_->settings_control->applied_revision(), 2u);
}

TEST_F(ServerVariablesTest, AllowCreateChannelsReachesTheRowAndTheRunningPolicy) {
  EXPECT_EQ(set_server_variable(*context_, "allow_create_channels", "on", "op"), Outcome::Saved);
  EXPECT_EQ(text("SELECT revision || ' ' || allow_dynamic_create FROM channel_runtime_policy"), "2 1");
  EXPECT_EQ(context_->channel_policy.held()->revision, 2u);
  EXPECT_EQ(get_server_variable(*context_, "allow_create_channels"), "yes");
  EXPECT_EQ(write_allow_create_channels(*context_, "allow_create_channel", "on"), Outcome::Rejected);
  EXPECT_EQ(set_server_variable(*context_, "allow_create_channels", "maybe", "op"), Outcome::Rejected);

}

// Makes every load of the settings record see a revision that the next save no longer finds:
// the stored reserved keys are stale, so the load's role-label upkeep writes them, and while
// `bumps` lasts that write bumps both sections and leaves the keys stale again.
void make_loads_race(db::Connection& c, int bumps) {
  db::testing::exec(c, "CREATE TABLE race (remaining INTEGER NOT NULL)");
  db::testing::exec(c, "INSERT INTO race VALUES (" + std::to_string(bumps) + ")");
  db::testing::exec(c,
                    "UPDATE app_settings SET json_value = json_set(json_value, '$.roleReservedKeys', json('[]')) "
                    "WHERE section = 'open_nap_runtime'");
  db::testing::exec(
      c,
      "CREATE TRIGGER race_bump AFTER UPDATE OF json_value ON app_settings WHEN NEW.section = "
      "'open_nap_runtime' AND NEW.revision = OLD.revision AND (SELECT remaining FROM race) > 0 BEGIN "
      "UPDATE app_settings SET revision = revision + 1, json_value = CASE WHEN section = 'open_nap_runtime' "
      "THEN json_set(json_value, '$.roleReservedKeys', json('[]')) ELSE json_value END WHERE section IN "
      "('open_nap_listeners', 'open_nap_runtime'); UPDATE race SET remaining = remaining - 1; END");
}

TEST_F(ServerVariablesTest, FiveRevisionConflictsInARowGiveConflict) {
  make_loads_race(c_, 6);
  EXPECT_EQ(set_server_variable(*context_, "max_clones", "9", "op"), Outcome::Conflict);
  EXPECT_EQ(db::testing::count(c_, "SELECT remaining FROM race"), 1);  // exactly five attempts
  EXPECT_NE(stored_settings().max_connections_per_ip, 9u);
}

TEST_F(ServerVariablesTest, AConflictFollowedByACleanSaveIsSaved) {
  make_loads_race(c_, 1);
  EXPECT_EQ(set_server_variable(*context_, "max_clones", "9", "op"), Outcome::Saved);
  EXPECT_EQ(db::testing::count(c_, "SELECT remaining FROM race"), 0);
  EXPECT_EQ(stored_settings().max_connections_per_ip, 9u);
}

}  // namespace
}  // namespace korvane::legacy_config_vars

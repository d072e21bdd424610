#include "app/import/review/settings_preview.hpp"

#include <functional>
#include <sstream>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "app/import/review/settings_key_map.hpp"
#include "settings/record/settings_construction.hpp"

namespace korvane::facenap_review {
namespace {

using import_target::ImportTargetSnapshot;

facenap::FaceNapConfigImport mapped_config(std::string_view extra = {}) {
  const std::string bytes = "[Server]\r\n"                   // line 1
                            "ReportHost=korvane.example\r\n"  // line 2: the server name
                            + std::string(extra);
  std::ostringstream diagnostics;
  const auto document = facenap::parse_facenap_config(bytes).value();
  return facenap::map_facenap_config(document, std::nullopt, std::nullopt, diagnostics).value();
}

// A target that already holds everything the configuration imports.
ImportTargetSnapshot holding(const facenap::FaceNapConfigImport& mapped) {
  auto plan = facenap_import::plan_facenap_settings(mapped, {}, import_target::default_import_target_snapshot()).value();
  ImportTargetSnapshot target = plan.target;
  target.server_settings = plan.assembly.settings;
  target.channel_runtime_policy = plan.assembly.channel_policy;
  target.user_id_blacklist_fragments = plan.user_id_blacklist;
  target.password_denylist_entries = plan.password_deny_list;
  target.filename_block_rules = plan.filename_block_rules;
  target.point_settings = plan.assembly.point_settings;
  target.link_settings = plan.link_settings;
  target.cryptid_login_enabled = mapped.link.cryptid_login_enabled;
  target.login_logout = mapped.log.login_logout;
  target.search_requests = mapped.log.search_requests;
  target.file_transfers = mapped.log.file_transfers;
  target.hidden_notice_modes = mapped.log.hidden_notice_modes;
  return target;
}

using PlanChange = std::function<void(facenap_import::FaceNapImportPlan&)>;

std::vector<std::string> overwritten(const facenap::FaceNapConfigImport& mapped, ImportTargetSnapshot target,
                                     const PlanChange& change_plan = {}) {
  auto plan = facenap_import::plan_facenap_settings(mapped, {}, std::move(target));
  if (plan && change_plan) change_plan(*plan);
  if (!plan) {
    ADD_FAILURE() << facenap::display_import_error(plan.error());
    return {};
  }
  const auto preview = build_settings_preview(*plan, mapped);
  if (!preview) {
    ADD_FAILURE() << facenap::display_import_error(preview.error());
    return {};
  }
  return preview->overwritten;
}

TEST(SettingsPreview, EachChangedFamilyIsListedOnce) {
  const facenap::FaceNapConfigImport mapped = mapped_config();
  using Change = std::function<void(ImportTargetSnapshot&)>;
  struct Case {
    const char* name;
    Change change;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"nothing", [](ImportTargetSnapshot&) {}, {}},
      {"the message of the day", [](ImportTargetSnapshot& t) { t.server_settings->motd = "another"; }, {"motd"}},
      {"a key no card shows", [](ImportTargetSnapshot& t) { ++t.server_settings->max_payload; }, {"other"}},
      {"two cards, in byte order",
       [](ImportTargetSnapshot& t) {
         t.server_settings->login_notice_enabled = !t.server_settings->login_notice_enabled;
         t.server_settings->allow_two_byte_username = !t.server_settings->allow_two_byte_username;
       },
       {"login", "loginNotice"}},
      {"upper case sorts first",
       [](ImportTargetSnapshot& t) {
         ++t.server_settings->retention_days;
         t.login_logout = !t.login_logout;
       },
       {"logOutput", "logging"}},
      {"the channel total", [](ImportTargetSnapshot& t) { ++t.channel_runtime_policy.max_channels_total; }, {"channel"}},
      {"the anonymous cap, which the import keeps",
       [](ImportTargetSnapshot& t) { ++t.channel_runtime_policy.anonymous_user_cap; }, {}},
      {"the user-id blacklist", [](ImportTargetSnapshot& t) { t.user_id_blacklist_fragments.push_back("x"); },
       {"userIdBlacklist"}},
      {"the password deny list", [](ImportTargetSnapshot& t) { t.password_denylist_entries.push_back("x"); },
       {"passwordRules"}},
      {"the filename rules", [](ImportTargetSnapshot& t) { t.filename_block_rules.push_back("x.mp3"); },
       {"filenameBlock"}},
      {"the hub switch", [](ImportTargetSnapshot& t) { t.link_settings.hub_mode = !t.link_settings.hub_mode; },
       {"linkSettings"}},
      {"the direct-link limit, which the import keeps", [](ImportTargetSnapshot& t) { t.link_settings.max_direct_links = 5; },
       {}},
      {"the CryptID switch", [](ImportTargetSnapshot& t) { t.cryptid_login_enabled = !t.cryptid_login_enabled; },
       {"facenapCompat"}},
      {"a hidden notice mode", [](ImportTargetSnapshot& t) { t.hidden_notice_modes.push_back("KILL"); },
       {"logOutput"}},
      {"the browse switch, which the import keeps", [](ImportTargetSnapshot& t) { t.browse = !t.browse; }, {}},
      {"the diagnostic log window", [](ImportTargetSnapshot& t) { t.diagnostic_log_expires_at = 1800000000; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportTargetSnapshot target = holding(mapped);
    c.change(target);
    EXPECT_EQ(overwritten(mapped, std::move(target)), c.items);
  }
}

TEST(SettingsPreview, PlannedValuesOutsideTheDocumentsAreComparedWithTheStoredOnes) {
  const facenap::FaceNapConfigImport mapped = mapped_config();
  struct Case {
    const char* name;
    PlanChange change;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"a point blocking rule",
       [](facenap_import::FaceNapImportPlan& p) { ++p.assembly.point_settings.browse_queue_block.share_size.value; },
       {"points"}},
      {"the point grant", [](facenap_import::FaceNapImportPlan& p) { ++p.assembly.point_settings.initial_grant; },
       {"points"}},
      {"the direct-link limit", [](facenap_import::FaceNapImportPlan& p) { p.link_settings.max_direct_links = 5; },
       {"linkSettings"}},
      {"the redirect ports", [](facenap_import::FaceNapImportPlan& p) { p.link_settings.meta_ports.push_back(9999); },
       {"linkSettings"}},
      {"channels a user may join", [](facenap_import::FaceNapImportPlan& p) { ++p.assembly.channel_policy.max_channels_per_user; },
       {"channel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overwritten(mapped, holding(mapped), c.change), c.items);
  }
}

TEST(SettingsPreview, AnImportedCryptIdKeyIsAlwaysAChange) {
  const facenap::FaceNapConfigImport mapped = mapped_config("[Other7]\r\nCryptID_Key=k3y\r\n");  // lines 3 and 4
  EXPECT_EQ(overwritten(mapped, holding(mapped)), (std::vector<std::string>{"facenapCompat"}));
}

TEST(SettingsPreview, ATargetWithoutSettingsHasEveryDocumentKeyChanged) {
  const facenap::FaceNapConfigImport mapped = mapped_config();
  ImportTargetSnapshot target = holding(mapped);
  target.server_settings.reset();
  const std::vector<std::string> items = overwritten(mapped, std::move(target));
  for (const char* item : {"announcement", "listener", "login", "motd", "other", "serverName"}) {
    EXPECT_NE(std::ranges::find(items, item), items.end()) << item;
  }
  EXPECT_TRUE(std::ranges::is_sorted(items));
}

TEST(SettingsPreview, WarningsAndChannelsToCreateComeFromThePlan) {
  const facenap::FaceNapConfigImport mapped = mapped_config();
  auto plan = facenap_import::plan_facenap_settings(mapped, {}, holding(mapped)).value();
  plan.summary.warnings = {"a", "b"};
  plan.assembly.counts.channels_to_create = 3;
  const auto preview = build_settings_preview(plan, mapped).value();
  EXPECT_EQ(preview.warnings, (std::vector<std::string>(2, std::string(kChannelTotalWarning))));
  EXPECT_EQ(preview.channels_to_create, 3u);
}

TEST(SettingItems, KeysMapByTheirExactText) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"motd", "motd"},           {"Motd", "other"},        {"endpoints", "listener"},
      {"forceEnter", "channel"},  {"consent", "consent"},   {"maxPayload", "other"},
      {"serverFqdn", "serverName"}, {"upnpEnabled", "upnp"}, {"", "other"},
  };
  for (const auto& [key, item] : cases) EXPECT_EQ(setting_item_of_key(key), item) << key;
}

TEST(SettingsValues, EqualOnlyInTheSameRepresentation) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"1", "1", true},          {"1", "1.0", false},          {"1.5", "1.50", true},
      {"18446744073709551615", "18446744073709551615", true},  {"-1", "18446744073709551615", false},
      {"null", "null", true},    {"null", "false", false},     {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false}, {"[1,2]", "[1,2]", true},     {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},   {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":2}", false},               {"{\"a\":[true]}", "{\"a\":[false]}", false},
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(settings_values_equal(boost::json::parse(a), boost::json::parse(b)), equal) << a << " " << b;
  }
}

TEST(SettingsKeys, BothDocumentsLandInOneObject) {
  auto settings = open_nap_settings::default_open_nap_settings("korvane.example");
  ASSERT_TRUE(settings.has_value());
  const auto keys = flatten_settings_documents(*settings);
  ASSERT_TRUE(keys.has_value());
  EXPECT_TRUE(keys->contains("endpoints"));  // the listener document
  EXPECT_TRUE(keys->contains("motd"));       // the runtime document
  EXPECT_EQ(keys->at("serverFqdn"), "korvane.example");
}

}  // namespace
}  // namespace korvane::facenap_review

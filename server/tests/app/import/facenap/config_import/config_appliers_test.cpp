#include "app/import/facenap/config_import/config_appliers.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "settings/record/settings_construction.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;
using open_nap_settings::OpenNapSettings;

OpenNapSettings target_settings() {
  auto settings = open_nap_settings::default_open_nap_settings("korvane.example");
  EXPECT_TRUE(settings.has_value());
  return settings ? std::move(*settings) : OpenNapSettings{};
}

// The key groups as a target's own values would fill them, so that every applier accepts them.
ConsoleKeys console_keys(const OpenNapSettings& s) {
  ConsoleKeys keys;
  keys.console_username = s.console_username;
  keys.console_speed = s.console_speed;
  keys.level_names = s.role_display_names;
  keys.announcement_sender = s.announcement_sender;
  keys.login_message_sender = s.login_message_sender;
  return keys;
}

SearchKeys search_keys(const OpenNapSettings& s) {
  SearchKeys keys;
  keys.search_default_results = s.search_default_results;
  keys.remote_search_max_results = s.remote_search_max_results;
  keys.remote_search_enabled = s.remote_search_enabled;
  return keys;
}

ChannelKeys channel_keys() {
  ChannelKeys keys;
  keys.chat_flood_window_seconds = 10;
  keys.chat_flood_same_message_count = 3;
  keys.chat_flood_total_message_count = 5;
  keys.extended_report_port = 8890;
  keys.max_channels_per_user = 10;
  keys.max_channels_total = 100;
  keys.max_channel_public_bytes = 8192;
  return keys;
}

StatsKeys stats_keys() {
  StatsKeys keys;
  keys.max_ignore_list_entries = 64;
  keys.max_connections_per_ip = 3;
  keys.max_hotlist_entries = 64;
  return keys;
}

struct RefusalCase {
  const char* name;
  std::function<SettingsValue(OpenNapSettings)> apply;
  std::optional<FaceNapConfigValueError> expected;  // none: accepted
};

FaceNapConfigValueError refusal(IniKeyRef key, std::optional<std::uint64_t> line, Kind kind = Kind::Rejected) {
  return {line, ConfigValueProblem::of(kind), key};
}

TEST(ConfigAppliers, EachGroupNamesItsKeyWhenAFamilyCheckRefuses) {
  const std::vector<RefusalCase> cases = {
      {"speed 10 is a link-speed code", [](OpenNapSettings s) {
         auto keys = console_keys(s);
         keys.console_speed = 10;
         return apply_console_keys(keys, std::move(s));
       }, std::nullopt},
      {"speed 11 is not", [](OpenNapSettings s) {
         auto keys = console_keys(s);
         keys.console_speed = 11;
         keys.console_speed_line = 4;
         return apply_console_keys(keys, std::move(s));
       }, refusal({"Console", "Speed"}, 4, Kind::OutOfRange)},
      {"two level names alike always name Leech", [](OpenNapSettings s) {
         auto keys = console_keys(s);
         keys.level_names[4] = "admin";
         keys.first_level_line = 9;
         return apply_console_keys(keys, std::move(s));
       }, refusal({"Levels", "Leech"}, 9)},
      {"an announcement sender that is no user name", [](OpenNapSettings s) {
         auto keys = console_keys(s);
         keys.announcement_sender = "two words";
         return apply_console_keys(keys, std::move(s));
       }, refusal({"Announcements", "User"}, std::nullopt)},
      {"a search value the family refuses, DefSearchResults absent", [](OpenNapSettings s) {
         auto keys = search_keys(s);
         keys.browse_max_results = {true, 0};
         return apply_search_keys(keys, std::move(s));
       }, refusal({"Server", "DefSearchResults"}, std::nullopt)},
      {"a query rate above 20", [](OpenNapSettings s) {
         auto keys = search_keys(s);
         keys.combined_query_rate_limit = 21;
         keys.def_search_line = 7;
         return apply_search_keys(keys, std::move(s));
       }, refusal({"Server", "DefSearchResults"}, 7)},
      {"a switched-on share cap of 0", [](OpenNapSettings s) {
         ShareKeys keys;
         keys.share_per_user_cap = {true, 0};
         keys.allow_line = 2;
         return apply_share_keys(keys, std::move(s));
       }, refusal({"Share", "Allow"}, 2)},
      {"the target's private Local2Global address", [](OpenNapSettings s) {
         s.local2global_external_address = json::Ipv4Address{{192, 168, 1, 5}};
         return apply_share_keys(ShareKeys{}, std::move(s));
       }, refusal({"Share", "Local2GlobalLevel"}, std::nullopt)},
      {"a target whose flood mute minutes are 0", [](OpenNapSettings s) {
         s.chat_flood_mute_minutes = 0;
         auto keys = channel_keys();
         keys.flood_repeat_line = 12;
         return apply_channel_keys(keys, std::move(s));
       }, refusal({"Channels", "FloodRepeat"}, 12)},
      {"an extended report port of 0", [](OpenNapSettings s) {
         auto keys = channel_keys();
         keys.extended_report_port = 0;
         return apply_channel_keys(keys, std::move(s));
       }, refusal({"NewReport", "Port"}, std::nullopt)},
      {"a consent switched on with an empty accept phrase", [](OpenNapSettings s) {
         s.consent.accept_phrase.clear();
         AttestKeys keys{.attest_count_line = 3, .consent = s.consent};
         keys.consent.enabled = true;
         return apply_attest_keys(keys, std::move(s));
       }, refusal({"NewReport", "Attest_Cnt"}, 3)},
      {"MaxClones 256 is stored", [](OpenNapSettings s) {
         auto keys = stats_keys();
         keys.max_connections_per_ip = 256;
         return apply_stats_keys(keys, std::move(s));
       }, std::nullopt},
      {"MaxClones 300 is out of range", [](OpenNapSettings s) {
         auto keys = stats_keys();
         keys.max_connections_per_ip = 300;
         keys.max_clones_line = 5;
         return apply_stats_keys(keys, std::move(s));
       }, refusal({"Server", "MaxClones"}, 5, Kind::OutOfRange)},
      {"an ignore list above 256", [](OpenNapSettings s) {
         auto keys = stats_keys();
         keys.max_ignore_list_entries = 257;
         return apply_stats_keys(keys, std::move(s));
       }, refusal({"Server", "MaxIgnoreList"}, std::nullopt)},
      {"an update check with an endpoint that is not https", [](OpenNapSettings s) {
         s.update_check_endpoint = "http://updates.example";
         auto keys = stats_keys();
         keys.update_check_enabled = true;
         keys.version_check_line = 8;
         return apply_stats_keys(keys, std::move(s));
       }, refusal({"Server", "VersionCheck"}, 8)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.apply(target_settings());
    if (c.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected) << config_value_error_text(result.error());
    } else {
      EXPECT_TRUE(result.has_value()) << config_value_error_text(result.error());
    }
  }
}

TEST(ConfigAppliers, KeepTheFieldsTheInstallationDoesNotSupply) {
  OpenNapSettings target = target_settings();
  target.chat_flood_mute_minutes = 7;
  target.extended_report_true_stats = true;
  target.announcement_body = "kept body";
  target.min_share_leech_files = 42;
  auto console = console_keys(target);
  console.console_speed = 6;
  console.announcement_enabled = true;
  auto applied = apply_console_keys(console, target);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->console_speed, 6);
  EXPECT_EQ(applied->announcement_body, "kept body");

  ShareKeys share;
  share.share_server_total_cap = {true, 900};
  share.min_share_ban_bytes = {false, 5};
  share.min_share_grace_secs = 120;
  applied = apply_share_keys(share, std::move(*applied));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->share_server_total_cap, 900u);
  EXPECT_FALSE(applied->min_share_ban_bytes.has_value());
  EXPECT_EQ(applied->min_share_leech_files, 42u);

  applied = apply_channel_keys(channel_keys(), std::move(*applied));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->chat_flood_mute_minutes, 7u);
  EXPECT_EQ(applied->chat_flood_total_message_count, 5u);
  EXPECT_TRUE(applied->extended_report_true_stats);
  EXPECT_EQ(applied->extended_report_port, 8890);
}

ForceEnterChannel force_enter_entry(std::string name, std::string key, std::uint64_t line) {
  ForceEnterChannel entry;
  entry.registered.name = name;
  entry.registered.member_limit = 100;
  entry.channel_key = std::move(key);
  entry.rule.channel_name = std::move(name);
  entry.rule.levels = {open_nap_settings::ForceEnterLevel::user};
  entry.source_key = {"Channels", "ForceEnterChannel"};
  entry.line = line;
  return entry;
}

AssemblyInput assembly_input() {
  AssemblyInput input;
  input.settings = target_settings();
  input.channels = channel_keys();
  input.rating.browse_queue_share_count = {true, 300};
  input.rating.search_share_count = {true, 400};
  return input;
}

TEST(ImportAssembly, AForceEnterChannelTakesTheRegisteredSpellingOrIsCreated) {
  import_target::ImportTargetSnapshot target = import_target::default_import_target_snapshot();
  channel::RegisteredChannel lobby;
  lobby.name = "Lobby";
  target.registered_channels = {lobby};

  AssemblyInput input = assembly_input();
  input.channels.force_enter_channels = {force_enter_entry("lobby", "lobby", 16)};
  auto matched = assemble_import_result(input, target);
  ASSERT_TRUE(matched.has_value()) << config_value_error_text(matched.error());
  EXPECT_TRUE(matched->channels_to_create.empty());
  ASSERT_EQ(matched->settings.force_enter.rules.size(), 1u);
  EXPECT_EQ(matched->settings.force_enter.rules[0].channel_name, "Lobby");

  auto created = assemble_import_result(input, import_target::default_import_target_snapshot());
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(created->channels_to_create.size(), 1u);
  EXPECT_EQ(created->channels_to_create[0].name, "lobby");
  EXPECT_NE(created->channels_to_create[0].topic.find("lobby"), std::string::npos);
  EXPECT_FALSE(created->channels_to_create[0].motd.empty());
  EXPECT_EQ(created->counts.channels_to_create, 1u);
  EXPECT_EQ(created->counts.force_enter_rules, 1u);
}

TEST(ImportAssembly, RefusesWhatTheTargetFamiliesWouldRefuse) {
  AssemblyInput twice = assembly_input();
  twice.channels.force_enter_channels = {force_enter_entry("#a", "#a", 16), force_enter_entry("#a", "#a", 22)};
  auto result = assemble_import_result(twice, import_target::default_import_target_snapshot());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), refusal({"Channels", "ForceEnterChannel"}, 16));

  AssemblyInput limits = assembly_input();
  limits.channels.max_channels_line = 30;
  import_target::ImportTargetSnapshot small_cap = import_target::default_import_target_snapshot();
  small_cap.channel_runtime_policy.anonymous_user_cap = 1;
  result = assemble_import_result(limits, small_cap);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), refusal({"Channels", "MaxChannels"}, 30));

  AssemblyInput points = assembly_input();
  points.rating.initial_grant = -1;
  result = assemble_import_result(points, import_target::default_import_target_snapshot());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), refusal({"Other5", "EnableRating"}, std::nullopt));
}

TEST(ImportAssembly, ASwitchedOffShareCountKeepsTheTargetValueAndSaysSo) {
  AssemblyInput input = assembly_input();
  input.rating.browse_queue_share_count = {false, 0};
  input.rating.search_share_count = {false, 0};
  input.rating.transfer_sharer_reward = 4;
  import_target::ImportTargetSnapshot target = import_target::default_import_target_snapshot();
  auto result = assemble_import_result(input, target);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->point_settings.browse_queue_block.share_count, target.point_settings.browse_queue_block.share_count);
  EXPECT_EQ(result->point_settings.transfer_sharer_reward, 4);
  const std::vector<IniKeyRef> kept = {{"Share", "SearchDomShare"}, {"Share", "SearchSearchBlockShare"}};
  EXPECT_EQ(result->points_kept_target_values, kept);
}

// A share count above 0 was enforced by the installation: the threshold is switched on with it,
// whatever the target's switch was. A 0 keeps the target's switch and value; an absent key (read
// as on with the target's value) changes neither.
TEST(ImportAssembly, AShareCountAboveZeroSwitchesItsThresholdOn) {
  using open_nap_settings::PointCountThreshold;
  struct Case {
    const char* name;
    ShareThreshold imported;
    bool target_enabled;
    PointCountThreshold expected;
    bool listed_as_kept;
  };
  const std::vector<Case> cases = {
      {"above 0 over a switched-off target", {true, 300, true}, false, {true, 300}, false},
      {"above 0 over a switched-on target", {true, 300, true}, true, {true, 300}, false},
      {"0 over a switched-off target", {false, 0, true}, false, {false, 700}, true},
      {"0 over a switched-on target", {false, 0, true}, true, {true, 700}, true},
      {"absent over a switched-off target", {true, 700, false}, false, {false, 700}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssemblyInput input = assembly_input();
    input.rating.browse_queue_share_count = c.imported;
    import_target::ImportTargetSnapshot target = import_target::default_import_target_snapshot();
    target.point_settings.browse_queue_block.share_count = {c.target_enabled, 700};
    auto result = assemble_import_result(input, target);
    ASSERT_TRUE(result.has_value()) << config_value_error_text(result.error());
    EXPECT_EQ(result->point_settings.browse_queue_block.share_count, c.expected);
    EXPECT_EQ(std::ranges::count(result->points_kept_target_values, IniKeyRef{"Share", "SearchDomShare"}),
              c.listed_as_kept ? 1 : 0);
  }
}

TEST(ImportAssembly, CountsRedirectEntriesAndLinkedServers) {
  AssemblyInput input = assembly_input();
  input.redirect_targets = {{"hub.example:8888", false}, {"gone.example:7777", true}};
  input.linked_servers = {{"hub.example:8888", true}, {"peer.example:8888", false}};
  input.channels.max_channels_total = 1;
  import_target::ImportTargetSnapshot target = import_target::default_import_target_snapshot();
  target.registered_channels.resize(1);
  target.registered_channels[0].name = "Lobby";
  auto result = assemble_import_result(input, target);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->counts, (ImportAssemblyCounts{.unmatched_redirect_entries = 1,
                                                  .channels_to_create = 0,
                                                  .force_enter_rules = 0,
                                                  .linked_servers = 2,
                                                  .linked_servers_with_redirect = 1,
                                                  .linked_servers_reconnecting = 1}));
  EXPECT_TRUE(result->channel_count_warning);
  EXPECT_EQ(result->channel_policy.revision, target.channel_runtime_policy.revision);
}

}  // namespace
}  // namespace korvane::facenap

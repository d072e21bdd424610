#include "app/import/target/import_target_snapshot.hpp"

#include <gtest/gtest.h>

namespace korvane::import_target {
namespace {

using Kind = ReservedSettingKind;

TEST(ImportTargetSnapshot, DefaultsAreThoseOfAFreshTarget) {
  const ImportTargetSnapshot snapshot = default_import_target_snapshot();
  EXPECT_EQ(snapshot.link_settings.meta_ports, std::vector<std::uint16_t>{8875});
  EXPECT_FALSE(snapshot.link_settings.max_direct_links.has_value());
  EXPECT_EQ(snapshot.channel_runtime_policy,
            (channel::ChannelRuntimePolicy{.revision = 1,
                                           .allow_dynamic_create = false,
                                           .max_channels_per_user = 10,
                                           .max_channels_total = 100,
                                           .max_channel_public_bytes = 8192,
                                           .anonymous_leech_identity = true,
                                           .anonymous_user_cap = 1000}));
  EXPECT_EQ(snapshot.point_settings, open_nap_settings::default_point_settings());
  EXPECT_FALSE(snapshot.server_settings.has_value());
  EXPECT_TRUE(snapshot.login_logout && snapshot.search_requests && snapshot.file_transfers && snapshot.admin_actions);
  EXPECT_FALSE(snapshot.cryptid_login_enabled || snapshot.cryptid_key_configured);

  channel::RegisteredChannel lobby;
  lobby.name = "Lobby";
  const ImportTargetSnapshot changed = with_registered_channels(snapshot, {lobby});
  ASSERT_EQ(changed.registered_channels.size(), 1u);
  ImportTargetSnapshot back = changed;
  back.registered_channels.clear();
  EXPECT_EQ(back, snapshot);
}

TEST(ImportTargetSnapshot, ReservedNamesFoldEachLevelNameOnce) {
  struct Case {
    const char* name;
    std::string console;
    open_nap_settings::RoleDisplayNames levels;
    std::vector<ReservedSettingName> expected;
  };
  const std::vector<ReservedSettingName> built_in = {
      {Kind::ConsoleUsername, "console"}, {Kind::LevelNames, "leech"}, {Kind::LevelNames, "user"},
      {Kind::LevelNames, "moderator"},    {Kind::LevelNames, "admin"}, {Kind::LevelNames, "elite"},
      {Kind::LevelNames, "console"}};
  std::vector<ReservedSettingName> with_operator = built_in;
  with_operator.push_back({Kind::LevelNames, "operator"});
  with_operator.push_back({Kind::LevelNames, "boss"});
  const std::vector<Case> cases = {
      {"built-in names in another case", "Console", {"LEECH", "user", "Moderator", "admin", "ELITE", "console"}, built_in},
      {"new names, two folding alike", "Console", {"Operator", "OPERATOR", "Boss", "Admin", "Elite", "Console"},
       with_operator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_nap_settings::OpenNapSettings settings;
    settings.console_username = c.console;
    settings.role_display_names = c.levels;
    EXPECT_EQ(collect_reserved_setting_names(settings), c.expected);
  }
  EXPECT_EQ(reserved_setting_kind_id(Kind::ConsoleUsername), "console-username");
  EXPECT_EQ(reserved_setting_kind_id(Kind::LevelNames), "level-names");
}

}  // namespace
}  // namespace korvane::import_target

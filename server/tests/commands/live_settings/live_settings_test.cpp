#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/live_settings/live_settings.hpp"

namespace korvane::live_settings {
namespace {

TEST(LiveSettingsTest, PoisonedHoldersReadAsTheirFixedDefaults) {
  auto poison = [](auto& cell) {
    try {
      (void)cell.with([](auto&) -> int { throw std::runtime_error("poison"); });
    } catch (const std::runtime_error&) {
    }
  };
  open_nap_settings::ForceEnterSettings custom;
  custom.enabled = true;
  custom.confinement_enabled = false;
  custom.share_settle_secs = 3;
  auto force = new_force_enter_holder(custom);
  EXPECT_EQ(read_force_enter_settings(*force), custom);
  auto keyword = new_keyword_autojoin_holder(false, "kw_");
  EXPECT_EQ(read_keyword_autojoin_settings(*keyword), (std::pair<bool, std::string>{false, "kw_"}));
  rt::Mutex<open_nap_settings::LoginRateLimits> rate{open_nap_settings::LoginRateLimits{7, 9, false}};
  EXPECT_EQ(read_address_window_switches(rate), (AddressWindowSwitches{7, 9, false}));
  open_nap_settings::ConsoleUsernameCell console;
  rt::Mutex<open_nap_settings::RoleDisplayNames> levels{
      open_nap_settings::RoleDisplayNames{"Guest", "Member", "Helper", "Boss", "Chief", "Desk"}};
  EXPECT_TRUE(is_level_name(levels, "bOSS"));
  EXPECT_FALSE(is_level_name(levels, "Moderator"));

  poison(*force);
  poison(*keyword);
  poison(rate);
  poison(console.name);
  poison(levels);
  const auto defaults = read_force_enter_settings(*force);
  EXPECT_FALSE(defaults.enabled);
  EXPECT_TRUE(defaults.confinement_enabled);
  EXPECT_EQ(defaults.share_settle_secs, 10u);
  EXPECT_TRUE(defaults.rules.empty());
  replace_force_enter_settings(*force, custom);
  EXPECT_FALSE(read_force_enter_settings(*force).enabled);
  EXPECT_EQ(read_keyword_autojoin_settings(*keyword), (std::pair<bool, std::string>{true, ""}));
  EXPECT_EQ(read_address_window_switches(rate), (AddressWindowSwitches{3, 0, true}));
  EXPECT_EQ(read_console_nick(console), "");
  // A poisoned cell of level names is asked as the built-in names.
  EXPECT_TRUE(is_level_name(levels, "moderator"));
  EXPECT_FALSE(is_level_name(levels, "Boss"));
}

TEST(LiveSettingsTest, AFileIsBlockedOnlyWhileTheListIsOnAndReadable) {
  filename_blocklist::FilenameBlockList list({*filename_blocklist::encode_filename_rule_text("ab")});
  EXPECT_TRUE(is_filename_blocked(list, "music\\xab.mp3"));
  EXPECT_FALSE(is_filename_blocked(list, "ab\\music.mp3"));
  list.set_enabled(false);
  EXPECT_FALSE(is_filename_blocked(list, "music\\xab.mp3"));
  list.set_enabled(true);
  list.poison_for_test();  // fails open
  EXPECT_FALSE(is_filename_blocked(list, "music\\xab.mp3"));
}

}  // namespace
}  // namespace korvane::live_settings

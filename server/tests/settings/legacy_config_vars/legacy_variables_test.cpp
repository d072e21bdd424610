#include "settings/legacy_config_vars/legacy_variables.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace korvane::legacy_config_vars {
namespace {

using open_nap_settings::OpenNapSettingsErrorKind;

TEST(LegacyVariableWords, YesNoWordsAreReadNotWritten) {
  const struct {
    std::string_view text;
    std::optional<bool> value;
  } cases[] = {
      {"1", true},        {"on", true},        {" TRUE ", true},   {"\"TRUE\"", true},
      {"0", false},       {"Off", false},      {"false", false},   {"\"off\"", false},
      {"yes", {}},        {"no", {}},          {"", {}},           {"\"", {}},
      {"\"\"", {}},       {"2", {}},           {"\"on", {}},       {"\xe3\x80\x80on", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_legacy_bool(c.text), c.value) << c.text;
  EXPECT_EQ(format_yes_no(true), "yes");
  EXPECT_EQ(format_yes_no(false), "no");
}

TEST(LegacyVariableWords, UnsignedNumbers) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"+5", 5}, {" 5 ", 5}, {"005", 5}, {"-5", {}}, {"+", {}}, {"-", {}}, {"5x", {}},
      {"", {}},  {"++5", {}}, {"65535", 65535}, {"65536", {}}, {"1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_legacy_unsigned(c.text, 65535), c.value) << c.text;
  EXPECT_EQ(parse_legacy_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parse_legacy_unsigned("18446744073709551616", UINT64_MAX), std::nullopt);
}

std::optional<std::string> set_and_read(std::string_view name, std::string_view value,
                                        OpenNapSettings settings = {}) {
  auto changed = apply_legacy_variable(std::move(settings), name, value);
  if (!changed) return std::nullopt;
  return legacy_variable_value(*changed, name);
}

TEST(ApplyLegacyVariable, BoundsOfTheNumberVariables) {
  const struct {
    std::string_view name;
    std::string_view value;
    std::optional<std::string> read_back;  // none: Rejected
  } cases[] = {
      {"max_clones", "256", "256"},
      {"max_clones", "257", {}},
      {"max_users_per_minute", "65535", "65535"},
      {"max_users_per_minute", "65536", {}},
      {"stats_delay", "14", {}},
      {"stats_delay", "15", "15"},
      {"stats_delay", "300", "300"},
      {"stats_delay", "301", {}},
      {"min_share", "+5", "5"},
      {"min_share", " 5 ", "5"},
      {"min_share", "-5", {}},
      {"min_share", "+", {}},
      {"min_share", "5x", {}},
      {"min_share", "", {}},
      {"min_share_size", "17592186044415", "17592186044415"},
      {"min_share_size", "17592186044416", {}},
      {"min_share_delay", "307445734561825860", "307445734561825860"},
      {"min_share_delay", "307445734561825861", {}},
      {"max_share", "0", "0"},
      {"share_error_inform", "on", {}},
      {"network_hub", "on", {}},
      {"no_such_variable", "on", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_and_read(c.name, c.value), c.read_back) << c.name << " = " << c.value;
    if (!c.read_back) {
      EXPECT_EQ(apply_legacy_variable({}, c.name, c.value).error(), VariableSetOutcome::Rejected);
    }
  }
}

TEST(ApplyLegacyVariable, StoredFormsOfShareVariables) {
  OpenNapSettings settings;
  settings = apply_legacy_variable(std::move(settings), "min_share_size", "1").value();
  EXPECT_EQ(settings.min_share_ban_bytes, 1048576u);
  settings.min_share_ban_bytes = 1572864;
  EXPECT_EQ(legacy_variable_value(settings, "min_share_size"), "1");
  settings = apply_legacy_variable(std::move(settings), "min_share_delay", "3").value();
  EXPECT_EQ(settings.min_share_grace_secs, 180u);
  settings.min_share_grace_secs = 179;
  EXPECT_EQ(legacy_variable_value(settings, "min_share_delay"), "2");

  settings.share_per_user_cap = 7;
  settings = apply_legacy_variable(std::move(settings), "max_share", "0").value();
  EXPECT_EQ(settings.share_per_user_cap, std::nullopt);
  EXPECT_EQ(legacy_variable_value(settings, "max_share"), "0");

  // Only a zero cap already stored makes a change of either cap a refusal.
  settings.share_server_total_cap = 0;
  EXPECT_EQ(apply_legacy_variable(settings, "max_share", "9").error(), VariableSetOutcome::Rejected);

  settings = apply_legacy_variable(OpenNapSettings{}, "allow_share", "on").value();
  EXPECT_FALSE(settings.share_search_paused);
  settings = apply_legacy_variable(std::move(settings), "allow_share", "\"FALSE\"").value();
  EXPECT_TRUE(settings.share_search_paused);
  EXPECT_EQ(legacy_variable_value(settings, "allow_share"), "no");
  EXPECT_EQ(apply_legacy_variable(settings, "allow_share", "yes").error(),
            VariableSetOutcome::Rejected);
}

TEST(ApplyLegacyVariable, RegisteredOnlyGoesThroughTheLoginPolicy) {
  OpenNapSettings settings;
  settings.allow_unregistered = true;
  settings.unregistered_level = 0;
  settings.common_password = "hash";
  settings = apply_legacy_variable(std::move(settings), "registered_only", "on").value();
  EXPECT_FALSE(settings.allow_unregistered);
  EXPECT_EQ(settings.common_password, "hash");
  EXPECT_EQ(settings.retained_common_password_hash, "hash");
  EXPECT_EQ(legacy_variable_value(settings, "registered_only"), "yes");

  settings.unregistered_level = 2;
  EXPECT_EQ(apply_legacy_variable(settings, "registered_only", "off").error(),
            VariableSetOutcome::Rejected);
}

TEST(LegacyVariableNames, TwentyFiveNamesSeventeenInTheRecord) {
  EXPECT_EQ(kSettingsVariableNames.front(), "max_clones");
  EXPECT_EQ(kSettingsVariableNames.back(), "drop_browse_requests");
  for (std::string_view name : {"allow_create_channels", "hub_syncban", "hub_syncreg",
                                "hub_syncblock", "max_servers_enabled", "max_servers",
                                "network_hub", "auto_startup"}) {
    EXPECT_TRUE(is_legacy_variable_name(name)) << name;
    EXPECT_FALSE(is_settings_variable_name(name)) << name;
    EXPECT_EQ(legacy_variable_value({}, name), std::nullopt) << name;
  }
  EXPECT_FALSE(is_legacy_variable_name("MAX_CLONES"));
  const auto listed = collect_legacy_variable_values(kSettingsVariableNames, OpenNapSettings{});
  ASSERT_EQ(listed.size(), 17u);
  EXPECT_EQ(listed[6], (std::pair<std::string, std::string>{"share_error_inform", "yes"}));
  EXPECT_EQ(listed[2], (std::pair<std::string, std::string>{"registered_only", "yes"}));
}

// Only an invalid value is refused and only a revision conflict is a conflict; a wrapped
// storage error and a revision overflow are failures like the rest.
TEST(SettingsErrorCode, MapsTheSettingsErrors) {
  using open_nap_settings::OpenNapSettingsError;
  using Kind = OpenNapSettingsErrorKind;
  const std::pair<OpenNapSettingsError, VariableSetOutcome> cases[] = {
      {OpenNapSettingsError::persistence(db::StoreError(db::StoreErrorKind::Storage)), VariableSetOutcome::Failed},
      {OpenNapSettingsError::persistence(db::StoreError(db::StoreErrorKind::InvalidSchema)),
       VariableSetOutcome::Failed},
      {OpenNapSettingsError(Kind::InvalidSettings), VariableSetOutcome::Rejected},
      {OpenNapSettingsError(Kind::InvalidStoredSettings), VariableSetOutcome::Failed},
      {OpenNapSettingsError(Kind::SettingsNotInitialized), VariableSetOutcome::Failed},
      {OpenNapSettingsError(Kind::RevisionConflict), VariableSetOutcome::Conflict},
      {OpenNapSettingsError(Kind::RevisionOverflow), VariableSetOutcome::Failed},
      {OpenNapSettingsError(Kind::InvalidUpdater), VariableSetOutcome::Failed},
  };
  for (const auto& [error, outcome] : cases) EXPECT_EQ(settings_error_code(error), outcome) << error.message();
}

TEST(ReadShareLimitVariables, TheThreeMotdTexts) {
  OpenNapSettings settings;
  EXPECT_EQ(read_share_limit_variables(settings).min_share, "0");
  settings.min_share_ban_files = 10;
  settings.min_share_ban_bytes = 3 * 1048576;
  settings.share_per_user_cap = 500;
  const auto texts = read_share_limit_variables(settings);
  EXPECT_EQ(texts.min_share, "10");
  EXPECT_EQ(texts.min_share_size, "3");
  EXPECT_EQ(texts.max_share, "500");
}

TEST(ReadShareLimitVariables, SizeInWholeMibRoundedDownAndUnsetLimitsAsZero) {
  OpenNapSettings settings;
  settings.min_share_ban_bytes = 1572864;
  settings.share_per_user_cap = std::nullopt;
  const auto texts = read_share_limit_variables(settings);
  EXPECT_EQ(texts.min_share_size, "1");
  EXPECT_EQ(texts.max_share, "0");
  settings.min_share_ban_bytes = 1048575;
  EXPECT_EQ(read_share_limit_variables(settings).min_share_size, "0");
}

}  // namespace
}  // namespace korvane::legacy_config_vars

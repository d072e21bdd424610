#include "settings/record/open_nap_settings.hpp"

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

TEST(ForceEnterMembershipGate, Table) {
  ForceEnterSettings gate;
  gate.membership_gate_enabled = true;
  ForceEnterSettings excluding = gate;
  excluding.exclude_from_membership_gate = true;
  excluding.rules = {{"a", {ForceEnterLevel::user}}};
  ForceEnterSettings excluding_no_rules = excluding;
  excluding_no_rules.rules.clear();
  ForceEnterSettings off;

  const struct {
    std::string_view what;
    const ForceEnterSettings& settings;
    std::uint8_t level;
    std::vector<std::string> channels;
    bool passes;
  } cases[] = {
      {"moderator, no channels", gate, 2, {}, true},
      {"gate off", off, 0, {}, true},
      {"user, no channels", gate, 1, {}, false},
      {"user in a channel", gate, 1, {"x"}, true},
      {"excluded rule channel only", excluding, 1, {"a"}, false},
      {"also in another channel", excluding, 1, {"a", "b"}, true},
      {"excluding, no channels", excluding, 0, {}, false},
      {"excluding, no rules", excluding_no_rules, 0, {"a"}, true},
      {"names compared by bytes", excluding, 1, {"A"}, true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(force_enter_membership_gate_passes(tc.settings, tc.level, tc.channels), tc.passes)
        << tc.what;
  }
}

TEST(OpenNapSettingsError, DisplayTexts) {
  using Kind = OpenNapSettingsErrorKind;
  const std::pair<Kind, std::string_view> cases[] = {
      {Kind::InvalidSettings, "invalid OpenNap settings"},
      {Kind::InvalidStoredSettings, "invalid stored OpenNap settings"},
      {Kind::SettingsNotInitialized, "OpenNap settings are not initialized"},
      {Kind::RevisionConflict, "OpenNap settings revision conflict"},
      {Kind::RevisionOverflow, "OpenNap settings revision overflow"},
      {Kind::InvalidUpdater, "invalid settings updater"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(OpenNapSettingsError(kind).message(), text);
    EXPECT_EQ(OpenNapSettingsError(kind).database_error(), nullptr) << text << ": only Persistence has a source";
  }
  const auto storage = OpenNapSettingsError::persistence(
      db::StoreError(db::StoreErrorKind::Storage));
  EXPECT_EQ(storage.message(), "persistent storage failed");
  ASSERT_NE(storage.database_error(), nullptr);
  EXPECT_EQ(storage.database_error()->kind(), db::StoreErrorKind::Storage);
}

}  // namespace
}  // namespace korvane::open_nap_settings

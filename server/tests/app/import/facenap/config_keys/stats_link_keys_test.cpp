#include "app/import/facenap/config_keys/stats_link_keys.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;
using open_nap_settings::OpenNapSettings;

constexpr std::string_view kStatsWarning = "KORVANE_FACENAP_IMPORT_DEGRADED error_id=stats-out-of-range\n";

TEST(StatsKeys, ConvertsTheStatisticsInterval) {
  const struct {
    std::string millis;
    std::uint64_t seconds;
    bool warned;
  } cases[] = {
      {"14000", 60, true},  {"14001", 15, false}, {"0", 60, true},       {"-5000", 60, true},
      {"300000", 300, false}, {"300001", 60, true}, {"15000", 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis);
    std::ostringstream diagnostics;
    const auto keys = read_stats_keys(config_of({"[Server]", "Stats=" + c.millis}), OpenNapSettings{}, diagnostics);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->stats_push_secs, c.seconds);  // 60 is the base
    EXPECT_EQ(diagnostics.str(), c.warned ? kStatsWarning : "");
  }
}

TEST(StatsKeys, ReadsLimitsAndSwitches) {
  std::ostringstream diagnostics;
  const auto keys = read_stats_keys(config_of({
                                        "[Server]",           // line 1
                                        "MaxAccept=30",       // line 2
                                        "ReconnectDelay=0",   // line 3
                                        "MaxIgnoreList=256",  // line 4
                                        "MaxClones=300",      // line 5: the applier refuses above 256
                                        "MaxHotList=257",     // line 6: no limit
                                        "VersionCheck=0",     // line 7
                                        "NoSaveLeech=1",      // line 8
                                    }),
                                    OpenNapSettings{}, diagnostics);
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(*keys, (StatsKeys{2, 4, 5, 6, 7, 60, 30, 256, 300, 0, false, true, false, false}));
  EXPECT_EQ(read_stats_keys(config_of({"[Server]", "MaxHotList=256"}), OpenNapSettings{}, diagnostics)->max_hotlist_entries,
            256);

  const struct {
    const char* name;
    std::string line;
    IniKeyRef key;
    Kind problem;
  } refusals[] = {
      {"Stats 1.5", "Stats=1.5", {"Server", "Stats"}, Kind::NotDecimalInteger},
      {"MaxAccept 65536", "MaxAccept=65536", {"Server", "MaxAccept"}, Kind::OutOfRange},
      {"ReconnectDelay 2", "ReconnectDelay=2", {"Server", "ReconnectDelay"}, Kind::NotZeroOrOne},
      {"MaxIgnoreList 257", "MaxIgnoreList=257", {"Server", "MaxIgnoreList"}, Kind::OutOfRange},
      {"MaxClones -1", "MaxClones=-1", {"Server", "MaxClones"}, Kind::OutOfRange},
      {"MaxHotList -1", "MaxHotList=-1", {"Server", "MaxHotList"}, Kind::OutOfRange},
      {"VersionCheck on", "VersionCheck=on", {"Server", "VersionCheck"}, Kind::NotZeroOrOne},
      {"NoSaveLeech 01", "NoSaveLeech=01", {"Server", "NoSaveLeech"}, Kind::NotZeroOrOne},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_stats_keys(config_of({"[Server]", c.line}), OpenNapSettings{}, diagnostics).error(),
              (FaceNapConfigValueError{2, ConfigValueProblem::of(c.problem), c.key}));
  }
}

TEST(LinkSwitches, ReadsTheSwitchesWithTheirDefaults) {
  EXPECT_EQ(*read_link_switches(config_of({"[Server]", "RegisteredOnly=1"}), std::nullopt), LinkSwitches{});
  const auto switches = read_link_switches(config_of({"[Server]", "SyncRegistered=0", "SyncBans=0", "[Servers]",
                                                      "AcceptRemoteUserRegistrations=0", "[Other7]", "CryptID_Enable=1"}),
                                           true);
  ASSERT_TRUE(switches.has_value());
  EXPECT_EQ(*switches, (LinkSwitches{true, false, false, false, true}));
  EXPECT_EQ(read_link_switches(config_of({"[Servers]", "AcceptRemoteUserRegistrations=x"}), std::nullopt).error(),
            (FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Servers", "AcceptRemoteUserRegistrations"}}));
}

TEST(CryptidKey, IsASecretThatNoRefusalShows) {
  const auto key = read_cryptid_key(config_of({"[Other7]", "CryptID_Enable=1", "CryptID_Key=Ab\x83\x4c z"}));
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->has_value());
  EXPECT_EQ((*key)->expose().view(), "Ab\xe3\x82\xad z");  // as written, katakana KI decoded
  EXPECT_FALSE(read_cryptid_key(config_of({"[Other7]", "CryptID_Enable=1", "CryptID_Key="}))->has_value());
  EXPECT_FALSE(read_cryptid_key(config_of({"[Other7]"}))->has_value());

  const std::string secret = "TopSecretKey";
  const struct {
    const char* name;
    std::string value;
  } refusals[] = {
      {"a tab", secret + "\t1"},
      {"DEL", secret + "\x7f"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto refused = read_cryptid_key(config_of({"[Other7]", "CryptID_Key=" + c.value}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::ControlCharacter),
                                                        {"Other7", "CryptID_Key"}}));
    const std::string text = config_value_error_text(refused.error());
    EXPECT_EQ(text, "FaceNap config [Other7] CryptID_Key (line 2) contains a control character");
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(display_import_error(FaceNapImportError::config(config_value_refusal(refused.error()))).find(secret),
              std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::facenap

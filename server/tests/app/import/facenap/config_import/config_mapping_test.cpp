#include "app/import/facenap/config_import/config_mapping.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "../config_keys/config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;

const std::optional<std::string> kDynvaleName = std::string("korvane.example");

ConfigValueResult<FaceNapConfigImport> map(const FaceNapConfig& document,
                                           const std::optional<std::string>& dynvale = kDynvaleName) {
  std::ostringstream diagnostics;
  return map_facenap_config(document, std::nullopt, dynvale, diagnostics);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ConfigMapping, AnEmptyDocumentMapsToTheDefaults) {
  const auto mapped = map(FaceNapConfig{});
  ASSERT_TRUE(mapped.has_value()) << config_value_error_text(mapped.error());
  ASSERT_EQ(mapped->settings.endpoints.size(), 1u);
  EXPECT_EQ(mapped->settings.endpoints[0].port, 8888);
  EXPECT_EQ(mapped->settings.max_sessions, 1000u);
  EXPECT_EQ(mapped->settings.login_timeout, (open_nap_settings::LoginTimeout{60, 0}));
  EXPECT_EQ(mapped->settings.server_fqdn, "korvane.example");
  EXPECT_EQ(mapped->settings.default_ban_timeout_secs, 604800u);
  EXPECT_TRUE(mapped->settings.console_username.starts_with("Console-"));
  EXPECT_EQ(mapped->imported_keys, 0u);
  EXPECT_EQ(mapped->dropped_port_words, 0u);
  EXPECT_EQ(mapped->listen_endpoints, 1u);
  EXPECT_TRUE(mapped->deferred_keys.empty());
}

TEST(ConfigMapping, WithoutAnyNameTheMachineHostNameNamesTheServer) {
  const auto mapped = map(FaceNapConfig{}, std::nullopt);
  if (const auto host = read_machine_host_name(); host && mapped) {
    EXPECT_EQ(mapped->settings.server_fqdn, *host);
  } else {
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(config_value_error_text(mapped.error()), "FaceNap config [Server] ReportHost: the key is missing");
  }
}

TEST(ConfigMapping, PrechecksEveryKnownKeyBeforeReadingAny) {
  struct Case {
    const char* name;
    std::string value;  // of [Server] ReportHost
    std::optional<Kind> refused;
  };
  const std::string kanji = "\x88\x9f";  // one double-byte character in CP932
  const std::vector<Case> cases = {
      {"in double quotes", "\"abc\"", Kind::EnclosedInQuotes},
      {"in apostrophes", "'abc'", Kind::EnclosedInQuotes},
      {"a double quote and an apostrophe", "\"abc'", Kind::DoubleQuote},  // passes, then the key's own check
      {"2048 estimated bytes", repeated(kanji, 1024), Kind::LongerThanReadBuffer},
      {"2047 estimated bytes", repeated(kanji, 1023) + "a", std::nullopt},
      {"2048 bytes of half-width kana count once each", repeated("\xb1", 2047), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Dynvale name wins, yet ReportHost is still checked.
    const auto mapped = map(config_of({"[Server]", "ReportHost=" + c.value}));
    if (!c.refused) {
      EXPECT_TRUE(mapped.has_value() || mapped.error().problem.kind != Kind::LongerThanReadBuffer);
      continue;
    }
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(mapped.error().problem.kind, *c.refused);
    EXPECT_EQ(mapped.error().key, (IniKeyRef{"Server", "ReportHost"}));
    EXPECT_EQ(mapped.error().line, 2u);
  }
}

TEST(ConfigMapping, FindsKeysInAnyLetterCaseAndNamesThemAsKnown) {
  const auto mapped = map(config_of({"[server]", "ports=8888 8888"}));
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(config_value_error_text(mapped.error()), "FaceNap config [Server] Ports (line 2) repeats a port");
}

TEST(ConfigMapping, ARedirectPortMayNotBeTheDefaultClientPort) {
  const auto mapped = map(config_of({"[Other2]", "EnableRedirect=1", "RedirectPort=8888"}));
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(config_value_error_text(mapped.error()),
            "FaceNap config [Other2] RedirectPort (line 3) conflicts with [Server] Ports");
  EXPECT_TRUE(map(config_of({"[Other2]", "EnableRedirect=1", "RedirectPort=8875"})).has_value());
}

TEST(ConfigMapping, ReportHostNamesTheServerAndRefusesWhatCannotBeOne) {
  std::ostringstream diagnostics;
  const auto named = map_facenap_config(config_of({"[Server]", "ReportHost=nap.example"}), std::nullopt, std::nullopt,
                                        diagnostics);
  ASSERT_TRUE(named.has_value()) << config_value_error_text(named.error());
  EXPECT_EQ(named->settings.server_fqdn, "nap.example");

  const auto dynvale = map(config_of({"[Server]", "ReportHost=nap.example"}), std::string("dyn.example"));
  ASSERT_TRUE(dynvale.has_value());
  EXPECT_EQ(dynvale->settings.server_fqdn, "dyn.example");
}

TEST(ConfigMapping, MapsAFileWithOneKeyOfEveryGroup) {
  const auto document = config_of({
      "[Server]",                                      // line 1
      "Ports=8888 8889",                               // line 2: two endpoints
      "LoginPass=letmein",                             // line 3: hashed, retained only over a current record
      "DefSearchResults=250",                          // line 4
      "MaxSearchResults=250",                          // line 5
      "SyncBans=0",                                    // line 6
      "MaxHotList=300",                                // line 7: above 256, unlimited
      "[Share]",                                       // line 8
      "MaxShare=500",                                  // line 9
      "[Other5]",                                      // line 10
      "RatingUp=4",                                    // line 11
      "[Channels]",                                    // line 12
      "MaxChannels=3",                                 // line 13
      "[Blocked]",                                     // line 14
      "CustomClient2=BadClient",                       // line 15
      "[Console]",                                     // line 16
      "User=Operator",                                 // line 17
      "Speed=7",                                       // line 18
      "[Other7]",                                      // line 19
      "CryptID_Key=k3y",                               // line 20
      "[Unknown]",                                     // line 21: not a known section
      "Anything=1",                                    // line 22: neither checked nor counted
  });
  const auto mapped = map(document);
  ASSERT_TRUE(mapped.has_value()) << config_value_error_text(mapped.error());
  const auto& s = mapped->settings;
  EXPECT_EQ(mapped->listen_endpoints, 2u);
  EXPECT_EQ(s.search_default_results, 250u);
  EXPECT_EQ(s.share_per_user_cap, 500u);
  EXPECT_EQ(s.console_username, "Operator");
  EXPECT_EQ(s.console_speed, 7);
  EXPECT_EQ(mapped->channels.max_channels_per_user, 3);
  EXPECT_EQ(mapped->rating.transfer_sharer_reward, 4);
  ASSERT_EQ(s.client_block_rules.size(), 1u);
  EXPECT_EQ(mapped->client_block_rules, 1u);
  EXPECT_FALSE(mapped->link.sync_bans);
  EXPECT_TRUE(mapped->max_hot_list_unlimited);
  ASSERT_TRUE(mapped->cryptid_key.has_value());
  EXPECT_FALSE(s.common_password.has_value());
  EXPECT_EQ(mapped->imported_keys, 13u);
}

TEST(ConfigMapping, OverACurrentRecordTheEntrancePasswordBecomesTheRetainedHash) {
  auto current = open_nap_settings::OpenNapSettings{};
  std::ostringstream diagnostics;
  auto base = map(FaceNapConfig{});
  ASSERT_TRUE(base.has_value());
  current = base->settings;
  current.motd = "kept motd";
  const auto mapped = map_facenap_config(config_of({"[Server]", "LoginPass=letmein"}), current, kDynvaleName,
                                         diagnostics);
  ASSERT_TRUE(mapped.has_value()) << config_value_error_text(mapped.error());
  ASSERT_TRUE(mapped->settings.retained_common_password_hash.has_value());
  EXPECT_TRUE(mapped->settings.retained_common_password_hash->starts_with("$argon2id$"));
  EXPECT_FALSE(mapped->settings.common_password.has_value());
  EXPECT_EQ(mapped->settings.motd, "kept motd");

  current.retained_common_password_hash = "stale";
  const auto cleared = map_facenap_config(FaceNapConfig{}, current, kDynvaleName, diagnostics);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->settings.retained_common_password_hash.has_value());
}

}  // namespace
}  // namespace korvane::facenap

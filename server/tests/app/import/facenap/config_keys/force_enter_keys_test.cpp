#include "app/import/facenap/config_keys/force_enter_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;
using open_nap_settings::ClientBlockMatchMode;
using open_nap_settings::ClientBlockRule;
using open_nap_settings::ForceEnterLevel;

constexpr IniKeyRef kChannelKey{"Channels", "ForceEnterChannel"};

// A [Channels] section with the channel (line 2) and the five level flags (an empty text leaves
// a flag out).
FaceNapConfig channel_config(const std::string& name, const std::array<std::string, 5>& flags) {
  std::string bytes = "[Channels]\r\nForceEnterChannel=" + name + "\r\n";  // line 1, line 2
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i].empty()) bytes += "ForceEnter_" + std::to_string(i) + "=" + flags[i] + "\r\n";
  }
  auto parsed = parse_facenap_config(bytes);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? std::move(*parsed) : FaceNapConfig{};
}

TEST(ForceEnterChannel, BuildsTheChannelAndItsRule) {
  const auto read = read_force_enter_channel(channel_config("lobby", {"1", "0", "0", "0", "1"}), kFirstForceEnterKeys,
                                             true, 300, std::nullopt);
  ASSERT_TRUE(read.has_value()) << config_value_error_text(read.error());
  ASSERT_TRUE(read->has_value());
  const ForceEnterChannel& channel = **read;
  EXPECT_EQ(channel.registered.name, "#lobby");  // the leading "#" switch is on
  EXPECT_EQ(channel.registered.topic, "");
  EXPECT_EQ(channel.registered.member_limit, 300);
  EXPECT_EQ(channel.registered.min_level, 0);  // Leech is forced in, so not kept out
  EXPECT_EQ(channel.channel_key, "#lobby");
  EXPECT_EQ(channel.rule.channel_name, "#lobby");
  EXPECT_EQ(channel.rule.levels, (std::vector<ForceEnterLevel>{ForceEnterLevel::leech, ForceEnterLevel::elite}));
  EXPECT_EQ(channel.source_key, kChannelKey);
  EXPECT_EQ(channel.line, 2u);

  const auto users = read_force_enter_channel(channel_config("#Main", {"0", "1", "0", "0", "0"}), kFirstForceEnterKeys,
                                              false, 300, std::nullopt);
  EXPECT_EQ((*users)->registered.min_level, 1);
  EXPECT_EQ((*users)->channel_key, "#main");
}

TEST(ForceEnterChannel, IsAbsentOrRefused) {
  const struct {
    const char* name;
    std::string channel;
    std::array<std::string, 5> flags;
    bool prepend_hash = true;
    std::uint16_t session_limit = 300;
    std::optional<FaceNapConfigValueError> error;  // none: no channel
  } cases[] = {
      {"a flag absent", "lobby", {"1", "1", "1", "1", ""}},
      {"every flag 0", "lobby", {"0", "0", "0", "0", "0"}},
      {"an empty name", "", {"1", "0", "0", "0", "0"}},
      {"a bad flag with another absent", "lobby", {"1", "0", "yes", "0", ""}, true, 300,
       FaceNapConfigValueError{5, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Channels", "ForceEnter_2"}}},
      // without the "#" switch the cleaning puts "#" before "_lobby"
      {"changed by the cleaning", "_lobby", {"1", "0", "0", "0", "0"}, false, 300,
       FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::ChangedByNormalization), kChannelKey}},
      // 33 bytes
      {"too many bytes", "#" + std::string(32, 'a'), {"1", "0", "0", "0", "0"}, false, 300,
       FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::UnacceptableChannelName), kChannelKey}},
      // 16 kanji (CP932 8A BF each): 32 CP932 bytes but 48 bytes as a channel name
      {"too long as a channel name", "#" + [] { std::string s; for (int i = 0; i < 15; ++i) s += "\x8a\xbf"; return s; }() + "a",
       {"1", "0", "0", "0", "0"}, false, 300,
       FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::TooLong), kChannelKey}},
      {"a session limit of 1", "lobby", {"1", "0", "0", "0", "0"}, true, 1,
       FaceNapConfigValueError{9, ConfigValueProblem::of(Kind::TooSmallForForceEnter), {"Server", "MaxConnections"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_force_enter_channel(channel_config(c.channel, c.flags), kFirstForceEnterKeys, c.prepend_hash,
                                               c.session_limit, 9);
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read.has_value()) << config_value_error_text(read.error());
      EXPECT_FALSE(read->has_value());
    }
  }
}

ClientBlockRule rule(std::string pattern, std::string message, std::string key) {
  return {true, std::move(pattern), ClientBlockMatchMode::prefix, std::move(message), "FaceNap [Blocked] " + key};
}

TEST(BlockedClientRules, ReadsFloodsterAndCustomClients) {
  const auto read = read_blocked_client_rules(config_of({
      "[Blocked]",                   // line 1
      "CustomClient3=WinMX",         // line 2
      "Floodster=1",                 // line 3
      "UseCustomMessage=1",          // line 4
      "CustomMessage=go away",       // line 5
      "CustomClient0=",              // line 6: empty, no rule
      // line 7: 32 double-byte characters (CP932 82 A0, hiragana A) pass
      "CustomClient31=" + [] { std::string s; for (int i = 0; i < 32; ++i) s += "\x82\xa0"; return s; }(),
  }));
  ASSERT_TRUE(read.has_value()) << config_value_error_text(read.error());
  EXPECT_TRUE(read->floodster_present);
  EXPECT_EQ(read->floodster_line, 3u);
  std::string kana;
  for (int i = 0; i < 32; ++i) kana += "\xe3\x81\x82";
  EXPECT_EQ(read->rules, (std::vector<ClientBlockRule>{rule("floodster", "go away", "Floodster"),
                                                        rule("WinMX", "go away", "CustomClient3"),
                                                        rule(kana, "go away", "CustomClient31")}));

  // UseCustomMessage 2 leaves the message out, unchecked.
  const auto silent = read_blocked_client_rules(
      config_of({"[Blocked]", "UseCustomMessage=2", "CustomMessage=costs $5", "CustomClient7=abc"}));
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->rules, (std::vector<ClientBlockRule>{rule("abc", "", "CustomClient7")}));
  EXPECT_FALSE(silent->floodster_present);

  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } refusals[] = {
      {"a dollar sign", {"[Blocked]", "UseCustomMessage=1", "CustomMessage=costs $5"},
       {3, ConfigValueProblem::of(Kind::DollarSign), {"Blocked", "CustomMessage"}}},
      {"UseCustomMessage 3", {"[Blocked]", "UseCustomMessage=3"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Blocked", "UseCustomMessage"}}},
      {"UseCustomMessage one", {"[Blocked]", "UseCustomMessage=one"},
       {2, ConfigValueProblem::of(Kind::NotDecimalInteger), {"Blocked", "UseCustomMessage"}}},
      {"Floodster yes", {"[Blocked]", "Floodster=yes"}, {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Blocked", "Floodster"}}},
      {"33 characters", {"[Blocked]", "CustomClient5=" + std::string(33, 'c')},
       {2, ConfigValueProblem::of(Kind::TooLong), {"Blocked", "CustomClient5"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_blocked_client_rules(config_of(c.lines)).error(), c.error);
  }
}

TEST(HostPortCheck, MatchesOnlyLowercaseHostsAndPlainPorts) {
  const struct {
    std::string_view item;
    bool matches;
  } cases[] = {
      {"hub.local:8888", true},  {"a:b:80", true},          {"10.0.0.1:65535", true},
      {"Hub.local:8888", false}, {"hub.local:08888", false}, {"hub.local:", false},
      {":8888", false},          {"hub.local:65536", false}, {"hub.local:0", false},
      {"hub.local", false},      {"hub.local:88a", false},   {"hub.local:99999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(can_match_lowercase_host_port(c.item), c.matches) << c.item;
}

}  // namespace
}  // namespace korvane::facenap

#include "app/import/facenap/config_keys/redirect_log_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;

const RedirectBase kBase{{8875}, false};
const std::vector<std::uint16_t> kClientPorts = {8888};

ConfigValueResult<RedirectKeys> read_redirects(std::initializer_list<std::string> lines, bool report = false,
                                     std::uint16_t report_port = 1228) {
  return read_redirect_keys(config_of(lines), kBase, kClientPorts, report, report_port);
}

TEST(RedirectKeys, ReadsPortsAndTargets) {
  const auto absent = read_redirects({"[Other2]"});
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, (RedirectKeys{{8875}, {}, false}));

  const auto keys = read_redirects({
      "[Other2]",                                             // line 1
      "EnableRedirect=1",                                     // line 2
      "RedirectPort=9000 9000 9001",                          // line 3: a repeat skipped
      "RedirectedServer=hub.local:8888 10.0.0.2:7777",        // line 4
      "RedirectedServerCheckList=1 0",                        // line 5
  });
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(*keys, (RedirectKeys{{9000, 9001}, {{"hub.local:8888", true}, {"10.0.0.2:7777", false}}, true}));

  // A listen port among the redirect ports passes while the redirect is off.
  EXPECT_TRUE(read_redirects({"[Other2]", "EnableRedirect=0", "RedirectPort=8888"}).has_value());
  // One list alone is checked but gives no target.
  EXPECT_TRUE(read_redirects({"[Other2]", "RedirectedServer=hub.local:1"})->targets.empty());
}

TEST(RedirectKeys, RefusesBadValues) {
  constexpr IniKeyRef kPort{"Other2", "RedirectPort"};
  constexpr IniKeyRef kServers{"Other2", "RedirectedServer"};
  constexpr IniKeyRef kChecks{"Other2", "RedirectedServerCheckList"};
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    bool report = false;
    FaceNapConfigValueError error;
  } cases[] = {
      {"a listen port", {"[Other2]", "EnableRedirect=1", "RedirectPort=9000 8888"}, false,
       {3, ConfigValueProblem::naming(Kind::ConflictsWith, {"Server", "Ports"}), kPort}},
      {"the report port", {"[Other2]", "EnableRedirect=1", "RedirectPort=1228"}, true,
       {3, ConfigValueProblem::naming(Kind::ConflictsWith, {"NewReport", "Port"}), kPort}},
      {"a bad port word", {"[Other2]", "RedirectPort=9000 x"}, false, {2, ConfigValueProblem::of(Kind::NotDecimalInteger), kPort}},
      {"port 0", {"[Other2]", "RedirectPort=0"}, false, {2, ConfigValueProblem::of(Kind::OutOfRange), kPort}},
      {"a quote in the ports", {"[Other2]", "RedirectPort=\"9000\" 1"}, false, {2, ConfigValueProblem::of(Kind::DoubleQuote), kPort}},
      {"a quote in the servers", {"[Other2]", "RedirectedServer=a:1 \"b:2\""}, false,
       {2, ConfigValueProblem::of(Kind::DoubleQuote), kServers}},
      {"item counts differ", {"[Other2]", "RedirectedServer=a:1 b:2", "RedirectedServerCheckList=1 0 1"}, false,
       {3, ConfigValueProblem::naming(Kind::ItemCountDiffers, kServers), kChecks}},
      {"a capital in a host", {"[Other2]", "RedirectedServer=a:1 Hub.local:2", "RedirectedServerCheckList=1 x"}, false,
       {2, ConfigValueProblem::numbered(Kind::ItemNeverMatchesHostPort, 2), kServers}},
      {"a bad check item", {"[Other2]", "RedirectedServer=a:1 b:2", "RedirectedServerCheckList=1 x"}, false,
       {3, ConfigValueProblem::numbered(Kind::ItemNotZeroOrOne, 2), kChecks}},
      {"a bad check item alone", {"[Other2]", "RedirectedServerCheckList=0 1 2"}, false,
       {2, ConfigValueProblem::numbered(Kind::ItemNotZeroOrOne, 3), kChecks}},
      {"a bad server alone", {"[Other2]", "RedirectedServer=a:0"}, false,
       {2, ConfigValueProblem::numbered(Kind::ItemNeverMatchesHostPort, 1), kServers}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_redirects(c.lines, c.report).error(), c.error);
  }
}

TEST(LogKeys, ReadsUserModeAndLogSwitches) {
  json::StoredLogOutputSettings base;
  base.hidden_notice_modes = {"KILL"};
  const struct {
    const char* name;
    std::string user_mode;
    std::vector<std::string> hidden;
    std::vector<std::string> tokens;
    std::vector<std::uint8_t> state_bits;
  } cases[] = {
      {"MBAN", "16", {"MBAN"}, {}, {}},
      {"the unnamed bits", "9", {}, {}, {0, 3}},
      {"ERROR, MBAN and CHANNEL", std::to_string(0x2 | 0x10 | 0x100000), {"MBAN", "CHANNEL"}, {"ERROR"}, {}},
      {"every other named mode", std::to_string(0x20000000 | 0x8000000 | 0x4), {}, {"ANNOUNCE", "SFRIEND", "SAMENIC"}, {}},
      {"zero", "0", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = read_log_keys(config_of({"[Console]", "UserMode=" + c.user_mode}), base);
    ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
    EXPECT_EQ(keys->hidden_notice_modes, c.hidden);
    EXPECT_EQ(keys->discarded_user_mode_tokens, c.tokens);
    EXPECT_EQ(keys->discarded_user_mode_state_bits, c.state_bits);
  }
  const auto absent = read_log_keys(config_of({"[Log]", "Login=0", "Search=1", "Transfers=0"}), base);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, (LogKeys{{}, {}, {"KILL"}, false, true, false}));

  constexpr IniKeyRef kUserMode{"Console", "UserMode"};
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } refusals[] = {
      {"bit 19", {"[Console]", "UserMode=524288"}, {2, ConfigValueProblem::of(Kind::UnknownBits), kUserMode}},
      {"bit 30", {"[Console]", "UserMode=1073741824"}, {2, ConfigValueProblem::of(Kind::UnknownBits), kUserMode}},
      {"negative", {"[Console]", "UserMode=-1"}, {2, ConfigValueProblem::of(Kind::OutOfRange), kUserMode}},
      {"hexadecimal", {"[Console]", "UserMode=0x10"}, {2, ConfigValueProblem::of(Kind::NotDecimalInteger), kUserMode}},
      {"a log switch", {"[Log]", "Search=yes"}, {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Log", "Search"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_log_keys(config_of(c.lines), base).error(), c.error);
  }
}

}  // namespace
}  // namespace korvane::facenap

#include "app/import/facenap/config_keys/server_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;
using open_nap_settings::ListenerEndpoint;

constexpr IniKeyRef kPorts{"Server", "Ports"};

bans::IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  bans::IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

TEST(ListenerKeys, ReadsPortWords) {
  const struct {
    const char* name;
    std::string ports;
    std::vector<std::uint16_t> expected;
    std::uint64_t dropped = 0;
  } cases[] = {
      {"one port", "8888", {8888}},
      {"two ports", "8888 8889", {8888, 8889}},
      {"two spaces: one empty word dropped", "8888  8889", {8888, 8889}, 1},
      {"a word without digits and a zero dropped", "8888 abc 0", {8888}, 2},
      {"eight words", "1 2 3 4 5 6 7 8", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = read_listener_keys(config_of({"[Server]", "Ports=" + c.ports}));
    ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
    EXPECT_EQ(keys->ports, c.expected);
    EXPECT_EQ(keys->dropped_port_words, c.dropped);
    ASSERT_TRUE(keys->endpoints.has_value());
    EXPECT_EQ(keys->endpoints->size(), c.expected.size());
    EXPECT_EQ(keys->endpoints->front(), (ListenerEndpoint{ipv4(0, 0, 0, 0), c.expected.front()}));
  }
  const struct {
    const char* name;
    std::string ports;
    Kind problem;
  } refusals[] = {
      {"nine words", "1 2 3 4 5 6 7 8 9", Kind::TooManyPortWords},
      {"nine words, the last bad", "1 2 3 4 5 6 7 8 x9", Kind::TooManyPortWords},
      {"a first word 0", "0 8888", Kind::BadFirstPortWord},
      {"a first word abc", "abc 8888", Kind::BadFirstPortWord},
      {"an empty value", "", Kind::BadFirstPortWord},
      {"a repeated port", "8888 8888", Kind::RepeatedPort},
      {"65536", "8888 65536", Kind::OutOfRange},
      {"-1", "8888 -1", Kind::OutOfRange},
      {"an overflow", "8888 99999999999999999999", Kind::OutOfRange},
      {"88a8", "8888 88a8", Kind::BadPortWord},
      {"+80", "8888 +80", Kind::BadPortWord},
      {":80", "8888 :80", Kind::BadPortWord},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_listener_keys(config_of({"[Server]", "Ports=" + c.ports})).error(),
              (FaceNapConfigValueError{2, ConfigValueProblem::of(c.problem), kPorts}));
  }
  // Absent: no port list, for the default endpoints to stand.
  EXPECT_FALSE(read_listener_keys(config_of({"[Server]"}))->ports.has_value());
}

TEST(ListenerKeys, ReadsTheOtherListenerKeys) {
  const auto keys = read_listener_keys(config_of({
      "[Server]",                        // line 1
      "Ports=8888 8889",                 // line 2
      "SocketsInterface=192.168.1.10",   // line 3
      "MaxConnections=500",              // line 4
      "TimeoutLogin=120000",             // line 5
      "ReportHost=nap.example.net",      // line 6
      "Language=english",                // line 7
  }));
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(keys->endpoints, (std::vector<ListenerEndpoint>{{ipv4(192, 168, 1, 10), 8888}, {ipv4(192, 168, 1, 10), 8889}}));
  EXPECT_EQ(keys->session_limit, 500u);
  EXPECT_EQ(keys->max_connections_line, 4u);
  EXPECT_EQ(keys->login_timeout_seconds, 120u);
  EXPECT_EQ(keys->server_name, "nap.example.net");
  EXPECT_EQ(keys->report_host_line, 6u);
  EXPECT_EQ(keys->protocol_locale, open_nap_settings::ProtocolLocale::en);

  // An empty SocketsInterface listens everywhere; without Ports it is still checked.
  EXPECT_EQ(read_listener_keys(config_of({"[Server]", "Ports=1", "SocketsInterface="}))->listen_address, ipv4(0, 0, 0, 0));

  const struct {
    const char* name;
    std::string line;
    IniKeyRef key;
    Kind problem;
  } refusals[] = {
      {"a leading zero", "SocketsInterface=192.168.001.1", {"Server", "SocketsInterface"}, Kind::NotIpv4Address},
      {"three numbers", "SocketsInterface=1.2.3", {"Server", "SocketsInterface"}, Kind::NotIpv4Address},
      {"MaxConnections 0", "MaxConnections=0", {"Server", "MaxConnections"}, Kind::OutOfRange},
      {"MaxConnections 65536", "MaxConnections=65536", {"Server", "MaxConnections"}, Kind::OutOfRange},
      {"MaxConnections 1e3", "MaxConnections=1e3", {"Server", "MaxConnections"}, Kind::NotDecimalInteger},
      {"TimeoutLogin 999", "TimeoutLogin=999", {"Server", "TimeoutLogin"}, Kind::ShorterThanOneSecond},
      {"TimeoutLogin -1000", "TimeoutLogin=-1000", {"Server", "TimeoutLogin"}, Kind::ShorterThanOneSecond},
      {"TimeoutLogin 1500", "TimeoutLogin=1500", {"Server", "TimeoutLogin"}, Kind::NotWholeSeconds},
      {"an empty ReportHost", "ReportHost=", {"Server", "ReportHost"}, Kind::Empty},
      {"a tab in ReportHost", "ReportHost=a\tb", {"Server", "ReportHost"}, Kind::ControlCharacter},
      {"a quote in ReportHost", "ReportHost=a\"b", {"Server", "ReportHost"}, Kind::DoubleQuote},
      {"English", "Language=English", {"Server", "Language"}, Kind::UnknownLanguage},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_listener_keys(config_of({"[Server]", c.line})).error(),
              (FaceNapConfigValueError{2, ConfigValueProblem::of(c.problem), c.key}));
  }
}

TEST(LoginKeys, ReadsTheLoginPolicyAndPassword) {
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    std::optional<bool> allow_unregistered;
    std::optional<std::uint64_t> level;
  } cases[] = {
      {"RegisteredOnly alone", {"[Server]", "RegisteredOnly=1"}, std::nullopt, std::nullopt},
      {"no hub, registered only", {"[Server]", "NetworkHub=0", "RegisteredOnly=1"}, false, std::nullopt},
      {"no hub, open", {"[Server]", "NetworkHub=0", "RegisteredOnly=0"}, true, std::nullopt},
      {"a hub", {"[Server]", "NetworkHub=1", "RegisteredOnly=1"}, true, std::nullopt},
      {"leech", {"[Server]", "NoregistLeech=1", "CheckLoginPass=0"}, std::nullopt, 0},
      {"user", {"[Server]", "NoregistLeech=0"}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = read_login_keys(config_of(c.lines));
    ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
    EXPECT_EQ(keys->allow_unregistered, c.allow_unregistered);
    EXPECT_EQ(keys->unregistered_level, c.level);
  }

  const std::string longest(1024, 'p');
  const auto accepted = read_login_keys(config_of({"[Server]", "LoginPass=" + longest}));
  ASSERT_TRUE(accepted.has_value());
  ASSERT_TRUE(accepted->login_password.has_value());
  EXPECT_EQ(accepted->login_password->expose().view(), longest);
  EXPECT_FALSE(read_login_keys(config_of({"[Server]", "LoginPass="}))->login_password.has_value());

  const std::string secret = "s3cr3t";
  const struct {
    const char* name;
    std::string line;
    IniKeyRef key;
    Kind problem;
  } refusals[] = {
      {"CheckLoginPass 1", "CheckLoginPass=1", {"Server", "CheckLoginPass"}, Kind::OnlyZeroAccepted},
      {"CheckLoginPass yes", "CheckLoginPass=yes", {"Server", "CheckLoginPass"}, Kind::NotZeroOrOne},
      {"NetworkHub 2", "NetworkHub=2", {"Server", "NetworkHub"}, Kind::NotZeroOrOne},
      {"a space", "LoginPass=" + secret + " x", {"Server", "LoginPass"}, Kind::NotGraphicAscii},
      {"a double quote", "LoginPass=" + secret + "\"x", {"Server", "LoginPass"}, Kind::DoubleQuote},
      {"1025 characters", "LoginPass=" + std::string(1025, 'p'), {"Server", "LoginPass"}, Kind::UnacceptablePassword},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto keys = read_login_keys(config_of({"[Server]", c.line}));
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error(), (FaceNapConfigValueError{2, ConfigValueProblem::of(c.problem), c.key}));
    EXPECT_EQ(config_value_error_text(keys.error()).find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::facenap

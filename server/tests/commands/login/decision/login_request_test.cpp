#include "commands/login/decision/login_request.hpp"

#include <gtest/gtest.h>

namespace korvane::login {
namespace {

using open_nap_settings::ClientBlockMatchMode;
using open_nap_settings::ClientBlockRule;
using Kind = LoginRequestErrorKind;

ClientBlockRule rule(std::string pattern, ClientBlockMatchMode mode, std::string message = "", bool enabled = true) {
  ClientBlockRule r;
  r.enabled = enabled;
  r.pattern = std::move(pattern);
  r.match_mode = mode;
  r.rejection_message = std::move(message);
  return r;
}

TEST(LoginRequest, ParseTable) {
  const std::vector<ClientBlockRule> rules = {
      rule("winmx", ClientBlockMatchMode::exact),
      rule("Lopster", ClientBlockMatchMode::prefix, "no lopster here"),
      rule("bot", ClientBlockMatchMode::contains, "", false),
  };
  const LoginParseSettings settings{rules, protocol_text::ProtocolLocale::En, accounts::UserNameMode::Ascii};
  const std::string long_name(40, 'x');
  const struct {
    std::string_view nick;
    std::string_view client;
    bool utf8;
    std::optional<Kind> error;
    std::string_view client_info;  // when parsed
    bool blocked;
  } cases[] = {
      {"alice", "nap 1.0", false, {}, "nap 1.0", false},
      {"alice", "  ab  ", false, Kind::InvalidClientInfo, "", false},
      {"alice", "Console", false, Kind::InvalidClientInfo, "", false},
      {"alice", "CONSOLE", false, Kind::InvalidClientInfo, "", false},
      {"alice", "nap\x01x", false, Kind::InvalidClientInfo, "", false},
      {"alice", long_name, false, {}, std::string_view(long_name).substr(0, 32), false},
      {"alice", "WinMX", false, {}, "WinMX", true},
      {"alice", "WinMX 3.54", false, {}, "WinMX 3.54", false},
      {"alice", "lopster 1.2", false, {}, "lopster 1.2", true},
      {"alice", "anybot", false, {}, "anybot", false},  // the rule is disabled
      {"bad name", "WinMX", false, Kind::ClientBlocked, "", true},
      {"bad name", "nap 1.0", false, Kind::Undecodable, "", false},
      {"al\xffice", "nap 1.0", true, Kind::Undecodable, "", false},
      {"alice", "nap \x81", false, Kind::Undecodable, "", false},
      // The block verdict is dropped when the client information fails its own checks.
      {"alice", "winmx\x7f", false, Kind::InvalidClientInfo, "", false},
  };
  for (const auto& c : cases) {
    LoginMessage message{std::string(c.nick), protocol::SecretBytes(std::string_view("pw")), std::string(c.client), 6699, 3};
    auto parsed = parse_client_info(std::move(message), settings, c.utf8);
    if (c.error) {
      ASSERT_FALSE(parsed.has_value()) << c.nick << " / " << c.client;
      EXPECT_EQ(parsed.error().kind, *c.error) << c.nick << " / " << c.client;
      EXPECT_EQ(parsed.error().client_block.has_value(), c.blocked) << c.nick << " / " << c.client;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.nick << " / " << c.client;
    EXPECT_EQ(parsed->client_info, c.client_info);
    EXPECT_EQ(parsed->client_block.has_value(), c.blocked) << c.client;
    EXPECT_EQ(parsed->name_key, "alice");
    EXPECT_EQ(parsed->data_port, 6699);
  }
}

TEST(LoginRequest, BlockTexts) {
  const std::vector<ClientBlockRule> rules = {rule("winmx", ClientBlockMatchMode::exact),
                                              rule("lop", ClientBlockMatchMode::prefix, "no lopster here")};
  const LoginParseSettings settings{rules, protocol_text::ProtocolLocale::En, accounts::UserNameMode::Ascii};
  auto standard = parse_client_info({"alice", {}, "WinMX", 0, 0}, settings, false);
  ASSERT_TRUE(standard.has_value() && standard->client_block);
  EXPECT_EQ(standard->client_block->rejection, "software WinMX is blocked.");
  EXPECT_EQ(standard->client_block->fallback, "This client software is blocked.");
  auto own = parse_client_info({"alice", {}, "Lopster", 0, 0}, settings, false);
  ASSERT_TRUE(own.has_value() && own->client_block);
  EXPECT_EQ(own->client_block->rejection, "no lopster here");
}

}  // namespace
}  // namespace korvane::login

#include "commands/login/decision/login_attempt.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korvane::login {
namespace {

accounts::LoginAddress address(std::string_view text) { return *accounts::LoginAddress::parse(text); }

TEST(LoginAttempt, AbortLineNamesUserAddressStageAndReason) {
  LoginAttempt attempt = new_login_attempt("alice", "WinMX 3.31", false, address("192.0.2.1"));
  std::ostringstream out;
  log_login_aborted(attempt, LoginAbortReason::WrongPassword, "credentials", "password mismatch", out);
  EXPECT_EQ(out.str(),
            "KORVANE_LOGIN_ABORTED user=alice ip=192.0.2.1 stage=credentials reason=wrong_password "
            "cause=password mismatch\n");
  EXPECT_EQ(attempt.abort_reason, 0);
  EXPECT_EQ(abort_reason_word(LoginAbortReason::ReconnectCooldown), "reconnect_cooldown");
  EXPECT_EQ(abort_reason_word(LoginAbortReason::Other), "other");
}

TEST(LoginAttempt, ClientTextCannotForgeLinesOrFields) {
  struct Case {
    std::string_view raw;
    std::string_view logged;
  };
  const Case cases[] = {
      {"a\nKORVANE_X ip=1", "a\\x0AKORVANE_X\\x20ip\\x3D1"},
      {"x y=z", "x\\x20y\\x3Dz"},
      {"q\"\\\r\x7F", "q\\x22\\x5C\\x0D\\x7F"},
      {"日本", "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_value(c.raw), c.logged) << testing::PrintToString(c.raw);

  // Values are cut at 64 characters, counting a multi-byte character once.
  EXPECT_EQ(escape_log_value(std::string(100, 'n')), std::string(64, 'n'));
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "日";
  std::string cut;
  for (int i = 0; i < 64; ++i) cut += "日";
  EXPECT_EQ(escape_log_value(wide), cut);

  LoginAttempt attempt = new_login_attempt("a\nKORVANE_X ip=1", "x y=z", true, address("2001:db8::7"));
  std::ostringstream out;
  log_login_aborted(attempt, LoginAbortReason::InvalidUsername, "parse", "bad\nname", out);
  const std::string line = out.str();
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line,
            "KORVANE_LOGIN_ABORTED user=a\\x0AKORVANE_X\\x20ip\\x3D1 ip=2001:db8::7 stage=parse "
            "reason=invalid_username cause=bad\\x0Aname\n");

  const LoginEndpoint endpoint{attempt.user, attempt.address, 40000, 8888, attempt.client, 3, 6699, "accepted"};
  EXPECT_EQ(login_endpoint_line(endpoint),
            "KORVANE_LOGIN_ENDPOINT user=a\\x0AKORVANE_X\\x20ip\\x3D1 ip=2001:db8::7 peer_port=40000 "
            "local_port=8888 client=x\\x20y\\x3Dz link_speed=3 data_port=6699 result=accepted");
}

TEST(LoginAttempt, UndecodableNameStillMakesARecord) {
  // Neither CP932 nor UTF-8: the bad bytes show as U+FFFD.
  const LoginAttempt attempt = new_login_attempt("a\x81", "", false, address("192.0.2.1"));
  EXPECT_EQ(attempt.user, "a\xEF\xBF\xBD");
  EXPECT_EQ(attempt.abort_reason, kNotAborted);
}

}  // namespace
}  // namespace korvane::login

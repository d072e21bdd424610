// Over the real binary, the operator kinds on another user and on the own session: an Elite
// raises a User to Moderator, who can then kill a User and shows and switches the operator
// modes; the Elite unregisters an online Moderator, who stays connected as a User and whose
// account is gone, and redirects a User; a Moderator's cloak hides it from a User's whois.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace operator_commands_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kSetLevelType = 606;
constexpr std::uint16_t kKillType = 610;
constexpr std::uint16_t kCloakType = 652;
constexpr std::uint16_t kRedirectType = 821;
constexpr std::uint16_t kUnregisterType = 8124;
constexpr std::uint16_t kUserModeType = 10203;

class OperatorCommandsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "mike", "mpass", 2);
          store_account(database, "mona", "npass", 2);
          store_account(database, "bravo", "bpass", 1);
          store_account(database, "charlie", "cpass", 1);
          store_account(database, "dave", "dpass", 1);
        }));
  }

  // The answer to a whois of `name`: its 604, or the notice that the user is not online.
  static std::optional<LoopbackFrame> whois(LoopbackFrameConnection& client, std::string_view name) {
    EXPECT_TRUE(client.send(kWhoisType, name));
    return client.next_matching(
        [&](const LoopbackFrame& frame) {
          return (frame.type == kWhoisOnlineType && frame.payload.starts_with(std::string(name) + " ")) ||
                 (frame.type == kNoticeType && frame.payload.find("not online") != std::string::npos);
        },
        10s);
  }

  // Waits for the operators' notice of an applied change (the command's own end).
  static bool notice_seen(LoopbackFrameConnection& client, std::string_view text) {
    return client
        .next_matching([&](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == text; },
                       10s)
        .has_value();
  }

  static std::optional<std::string> modes(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kUserModeType, ""));
    const auto shown = next_of_type(client, kUserModeType);
    if (!shown) return std::nullopt;
    return shown->payload;
  }
};

TEST_F(OperatorCommandsEndToEnd, AnEliteSetsALevelUnregistersAndRedirects) {
  auto alpha = log_in("alpha", "apass");
  auto mona = log_in("mona", "npass");
  auto bravo = log_in("bravo", "bpass");
  auto charlie = log_in("charlie", "cpass");
  auto dave = log_in("dave", "dpass");
  ASSERT_FALSE(HasFailure());

  // dave, raised to Moderator, may kill a User.
  ASSERT_TRUE(alpha->send(kSetLevelType, "dave 2"));
  ASSERT_TRUE(notice_seen(*alpha, "alpha set dave's user level to Moderator (2).")) << server->err_text();
  const auto raised = whois(*alpha, "dave");
  ASSERT_TRUE(raised) << server->err_text();
  EXPECT_TRUE(raised->payload.starts_with("dave \"Moderator")) << raised->payload;
  ASSERT_TRUE(dave->send(kKillType, "bravo"));
  EXPECT_TRUE(bravo->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == "You were killed."; },
      10s));
  EXPECT_TRUE(bravo->closed_within(10s));

  // A Moderator may switch the operator categories: one switched on is listed, then off is not.
  ASSERT_TRUE(dave->send(kUserModeType, "+KILL"));
  const auto shown = modes(*dave);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("KILL"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("ERROR"), std::string::npos) << *shown;
  ASSERT_TRUE(dave->send(kUserModeType, "-KILL"));
  const auto hidden = modes(*dave);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->find("KILL"), std::string::npos) << *hidden;

  // mona loses her account but stays connected, as a User.
  ASSERT_TRUE(alpha->send(kUnregisterType, "mona \"no longer staff\""));
  ASSERT_TRUE(notice_seen(*alpha, "alpha unregistered mona's account: no longer staff")) << server->err_text();
  const auto demoted = whois(*alpha, "mona");
  ASSERT_TRUE(demoted) << server->err_text();
  EXPECT_EQ(demoted->type, kWhoisOnlineType);
  EXPECT_TRUE(demoted->payload.starts_with("mona \"User")) << demoted->payload;
  const auto mona_online = whois(*mona, "mona");
  ASSERT_TRUE(mona_online) << "the unregistered user keeps the connection";
  mona->close();
  // With unregistered logins off, the name without its account is refused as unregistered.
  const auto relogin = login_answer_once_free("mona", "npass");
  ASSERT_TRUE(relogin) << server->err_text();
  EXPECT_NE(relogin->type, kLoginAckType);
  EXPECT_EQ(relogin->payload, "Only registered users are allowed to login");

  // The redirect reaches charlie with the destination as sent.
  ASSERT_TRUE(alpha->send(kRedirectType, "charlie srv2.example 8888"));
  const auto told = next_of_type(*charlie, kRedirectType);
  ASSERT_TRUE(told) << server->err_text();
  EXPECT_EQ(told->payload, "srv2.example 8888");
}

TEST_F(OperatorCommandsEndToEnd, AModeratorsCloakHidesItFromAUsersWhois) {
  auto mike = log_in("mike", "mpass");
  auto bravo = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  const auto seen = whois(*bravo, "mike");
  ASSERT_TRUE(seen) << server->err_text();
  EXPECT_EQ(seen->type, kWhoisOnlineType);

  ASSERT_TRUE(mike->send(kCloakType, ""));
  const auto cloaked = mike->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == "You are now cloaked."; },
      10s);
  EXPECT_TRUE(cloaked) << server->err_text();
  const auto hidden = whois(*bravo, "mike");
  ASSERT_TRUE(hidden) << server->err_text();
  EXPECT_NE(hidden->type, kWhoisOnlineType) << hidden->payload;

  // A User may not cloak.
  ASSERT_TRUE(bravo->send(kCloakType, "1"));
  const auto refused = bravo->next_matching(
      [](const LoopbackFrame& frame) { return frame.payload.ends_with("cloak failed: permission denied"); }, 10s);
  EXPECT_TRUE(refused) << server->err_text();
}

}  // namespace operator_commands_end_to_end
}  // namespace korvane::end_to_end

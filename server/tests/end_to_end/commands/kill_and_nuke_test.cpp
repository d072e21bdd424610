// Over the real binary, an operator's kill and nuke: an Elite kills a User (who gets "You were
// killed." and is closed; the operators are told once), a
// Moderator's kill of another Moderator is refused and closes nothing, and the Elite's nuke of an
// offline registered User retires the account, so that user's login is refused afterwards. With
// multi-login on, a kill closes every terminal of the user and the operators are still told once.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace kill_and_nuke_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kKillType = 610;
constexpr std::uint16_t kNukeType = 611;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;

class KillAndNukeEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_with_accounts(false)); }

  void start_with_accounts(bool multi_login) {
    ASSERT_NO_FATAL_FAILURE(start(
        [multi_login](open_nap_settings::OpenNapSettings& settings) {
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.multi_login_enabled = multi_login;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "mike", "mpass", 2);
          store_account(database, "mona", "npass", 2);
          store_account(database, "bravo", "bpass", 1);
          store_account(database, "charlie", "cpass", 1);
        }));
  }

  // The 404 texts the client is sent before the answer to a whois of itself: what a command sent
  // just before it produced.
  std::vector<std::string> notices_before_round_trip(LoopbackFrameConnection& client, std::string_view own_name) {
    EXPECT_TRUE(client.send(kWhoisType, own_name));
    std::vector<std::string> notices;
    const auto frames = client.frames_until(kWhoisOnlineType, 10s);
    EXPECT_TRUE(frames) << server->err_text();
    if (!frames) return notices;
    for (const auto& frame : *frames) {
      if (frame.type == kNoticeType) notices.push_back(frame.payload);
    }
    return notices;
  }

  // The notices a client gets up to `text` and then before the answer to a whois of its own. The
  // operators' notice of a kill or a nuke goes through each operator's egress queue, the actor's
  // too, and nothing flushes that queue after the command: it may follow the answer to the
  // actor's next command, so the test waits for it instead of expecting it before that answer.
  std::vector<std::string> notices_through(LoopbackFrameConnection& client, std::string_view own_name,
                                           std::string_view text) {
    std::vector<std::string> notices;
    for (;;) {
      const auto frame = client.next(10s);
      EXPECT_TRUE(frame) << "no notice \"" << text << "\": " << server->err_text();
      if (!frame) return notices;
      if (frame->type != kNoticeType) continue;
      notices.push_back(frame->payload);
      if (frame->payload == text) break;
    }
    const auto after = notices_before_round_trip(client, own_name);
    notices.insert(notices.end(), after.begin(), after.end());
    return notices;
  }

  // Whether the server sends the text and then closes the connection.
  static bool told_and_closed(LoopbackFrameConnection& client, std::string_view text) {
    const auto told = client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == text; }, 10s);
    if (!told) return false;
    return client.closed_within(10s);
  }
};

TEST_F(KillAndNukeEndToEnd, AnEliteKillsAndNukesAModeratorMayNotKillAModerator) {
  auto alpha = log_in("alpha", "apass");
  auto mike = log_in("mike", "mpass");
  auto mona = log_in("mona", "npass");
  auto bravo = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  // Clear the login notices (the point balance and the like).
  notices_before_round_trip(*alpha, "alpha");
  notices_before_round_trip(*mike, "mike");
  notices_before_round_trip(*mona, "mona");

  // A Moderator may not kill a Moderator; mona stays connected and nobody is told.
  ASSERT_TRUE(mike->send(kKillType, "mona"));
  EXPECT_EQ(notices_before_round_trip(*mike, "mike"), std::vector<std::string>{"permission denied"});
  EXPECT_TRUE(notices_before_round_trip(*mona, "mona").empty());
  EXPECT_TRUE(notices_before_round_trip(*alpha, "alpha").empty());

  // The Elite's kill ends bravo's session; each operator is told once.
  ASSERT_TRUE(alpha->send(kKillType, "bravo \"go away\""));
  EXPECT_TRUE(told_and_closed(*bravo, "You were killed.")) << server->err_text();
  const std::string killed = "alpha killed bravo: go away";
  EXPECT_EQ(notices_through(*alpha, "alpha", killed), std::vector<std::string>{killed});
  EXPECT_EQ(notices_through(*mike, "mike", killed), std::vector<std::string>{killed});
  const auto bravo_again = login_answer_once_free("bravo", "bpass");
  ASSERT_TRUE(bravo_again);
  EXPECT_EQ(bravo_again->type, kLoginAckType) << "a kill keeps the account";

  // The nuke of offline charlie retires the account: charlie's login is refused from then on.
  ASSERT_TRUE(alpha->send(kNukeType, "charlie"));
  const std::string nuked = "alpha nuked charlie's account: ";
  EXPECT_EQ(notices_through(*alpha, "alpha", nuked), std::vector<std::string>{nuked});
  const auto charlie = login_answer_once_free("charlie", "cpass");
  ASSERT_TRUE(charlie) << server->err_text();
  EXPECT_NE(charlie->type, kLoginAckType);
}

// With multi-login on, a user logged in on three terminals.
class KillMultiLoginEndToEnd : public KillAndNukeEndToEnd {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_with_accounts(true)); }
};

TEST_F(KillMultiLoginEndToEnd, AKillClosesEveryTerminalOfTheUserAndTellsTheOperatorsOnce) {
  auto alpha = log_in("alpha", "apass");
  auto mike = log_in("mike", "mpass");
  std::vector<std::unique_ptr<LoopbackFrameConnection>> bravo;
  for (int terminal = 0; terminal < 3; ++terminal) bravo.push_back(log_in("bravo", "bpass"));
  ASSERT_FALSE(HasFailure());
  notices_before_round_trip(*alpha, "alpha");
  notices_before_round_trip(*mike, "mike");

  ASSERT_TRUE(alpha->send(kKillType, "bravo \"go away\""));
  for (auto& terminal : bravo) EXPECT_TRUE(told_and_closed(*terminal, "You were killed.")) << server->err_text();
  const std::string killed = "alpha killed bravo: go away";
  EXPECT_EQ(notices_through(*alpha, "alpha", killed), std::vector<std::string>{killed});
  EXPECT_EQ(notices_through(*mike, "mike", killed), std::vector<std::string>{killed});
}

}  // namespace kill_and_nuke_end_to_end
}  // namespace korvane::end_to_end

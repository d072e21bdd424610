// Operator and account commands across three real servers in a chain on loopback: A
// (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data root. A's
// Elite sets the data port and the link speed of bob, a user of C, and C changes them and tells
// its operators; A's Elite muzzles bob, and C refuses bob's private messages as it does a locally
// muzzled user's until the unmuzzle from A lifts it; an account A's Elite registers for dave
// takes dave's password on C; an unregister it makes reaches the account on C; bob's own data-port change on B reaches C; and carol, unregistered on B, changing her password there does not
// change the account carol holds on C.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_account_commands_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kSetPortType = 613;
constexpr std::uint16_t kMuzzleType = 622;
constexpr std::uint16_t kUnmuzzleType = 623;
constexpr std::uint16_t kSetSpeedType = 625;
constexpr std::uint16_t kChangePasswordType = 701;
constexpr std::uint16_t kChangeDataPortType = 703;
constexpr std::uint16_t kUnregisterType = 8124;
constexpr std::uint16_t kRegisterType = 10200;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kWhoisOfflineType = 605;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainAccountCommandsTest : public LinkedChainFixture {
 protected:
  void change_carols_password_on_b(std::string_view password_on_b);

  // The answer to one login: the acknowledgement (3) or the refusal (0); none when neither came.
  static std::optional<LoopbackFrame> login_answer(const LinkedServer& server, std::string_view nick,
                                                   std::string_view password) {
    LoopbackFrameConnection client(server.ip, server.port());
    if (!client.send(kLoginType, client_login_payload(nick, password))) return std::nullopt;
    return client.next_matching(
        [](const LoopbackFrame& f) { return f.type == kLoginAckType || f.type == kLoginErrorType; },
        std::chrono::seconds(10));
  }

  // Whether a login with the password is accepted within the limit, tried again while refused
  // (a session of the same user that the server has not closed yet may hold another password).
  static bool login_accepted_within(const LinkedServer& server, std::string_view nick, std::string_view password,
                                    std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
      const auto answer = login_answer(server, nick, password);
      if (answer && answer->type == kLoginAckType) return true;
    }
    return false;
  }

  // Whether a login with the password is refused within the limit, tried again while accepted.
  static bool login_refused_within(const LinkedServer& server, std::string_view nick, std::string_view password,
                                   std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
      const auto answer = login_answer(server, nick, password);
      if (answer && answer->type == kLoginErrorType) return true;
    }
    return false;
  }

};

// A server that sends no registered accounts to the servers it links with.
void no_accounts_onward(const db::MainDatabase& database) {
  auto writer = database.writer();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(db::execute_statement(*writer, "UPDATE server_link_settings SET sync_registered = 0").has_value());
}

// Whether the client reads a frame of the type whose payload holds `text` within the limit.
bool reads(LoopbackFrameConnection& client, std::uint16_t type, std::string_view text,
           std::chrono::steady_clock::duration limit = kWait) {
  return client
      .next_matching([&](const LoopbackFrame& f) { return f.type == type && f.payload.find(text) != std::string::npos; },
                     limit)
      .has_value();
}

TEST_F(LinkedChainAccountCommandsTest, AMuzzleFromAHoldsBobsPrivateMessagesOnCUntilTheUnmuzzleFromALiftsIt) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  auto bob = log_in_to(c, "bob");
  auto eve = log_in_to(c, "eve");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*a.observer, "bob", kWhoisOnlineType, kWait)) << all_stderr();

  ASSERT_TRUE(a.observer->send(kMuzzleType, "bob too loud"));
  // C tells its own muzzled user, as for a muzzle made there.
  ASSERT_TRUE(reads(*bob, kNoticeType, "You were muzzled: too loud")) << all_stderr();
  ASSERT_TRUE(bob->send(kPrivateMessageType, "eve held back"));
  EXPECT_TRUE(reads(*bob, kNoticeType, "permission denied")) << all_stderr();
  EXPECT_FALSE(reads(*eve, kPrivateMessageType, "bob held back", std::chrono::seconds(2)));

  ASSERT_TRUE(a.observer->send(kUnmuzzleType, "bob"));
  ASSERT_TRUE(reads(*bob, kNoticeType, "You were unmuzzled.")) << all_stderr();
  ASSERT_TRUE(bob->send(kPrivateMessageType, "eve heard again"));
  EXPECT_TRUE(reads(*eve, kPrivateMessageType, "bob heard again")) << all_stderr();
}

TEST_F(LinkedChainAccountCommandsTest, DaveRegisteredByTheEliteOnALogsIntoCWithHisPassword) {
  // The account reaches C whichever way A's registration travels: as the account record A's
  // store hands the links, or as the relayed command where that record has not come first.
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  ASSERT_TRUE(a.observer->send(kRegisterType, "dave dave-secret nomail 1"));
  // C admits unregistered users with any password: a refused wrong one shows the account is there.
  ASSERT_TRUE(login_refused_within(c, "dave", "not-his", kWait)) << all_stderr();
  EXPECT_TRUE(login_accepted_within(c, "dave", "dave-secret", kWait)) << all_stderr();
}

TEST_F(LinkedChainAccountCommandsTest, APortAndASpeedSetOnAReachBobOnCAndItsOperators) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  auto bob = log_in_to(c, "bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*a.observer, "bob", kWhoisOnlineType, kWait)) << all_stderr();
  struct Case {
    std::uint16_t type;
    std::string request;
    std::string bob_reads;  // the payload of the same type bob's client reads; empty: none
    std::string c_notice;   // what C's operator is told
  };
  const std::vector<Case> cases{
      {kSetPortType, "bob 6699", "6699", "watchera changed bob's data port to 6699: "},
      {kSetSpeedType, "bob 7", "", "watchera changed bob's speed to 7."},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(a.observer->send(test.type, test.request));
    EXPECT_TRUE(linked_notice_heard(c, test.c_notice, kWait)) << test.request << "\n" << all_stderr();
    if (!test.bob_reads.empty()) {
      EXPECT_TRUE(bob->next_matching([&](const LoopbackFrame& f) { return f.type == test.type; }, kWait).transform(
                      [](const LoopbackFrame& f) { return f.payload; }) == test.bob_reads)
          << all_stderr();
    }
  }
}

TEST_F(LinkedChainAccountCommandsTest, BobsOwnDataPortChangeOnBReachesTheWhoisOfCsOperator) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  auto bob = log_in_to(b, "bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*c.observer, "bob", kWhoisOnlineType, kWait)) << all_stderr();
  ASSERT_TRUE(bob->send(kChangeDataPortType, "6722"));
  bool seen = false;
  for (const auto until = Clock::now() + kWait; !seen && Clock::now() < until;) {
    const auto answer = whois_until(*c.observer, "bob", kWhoisOnlineType, std::chrono::seconds(2));
    seen = answer && answer->payload.find("6722") != std::string::npos;
  }
  EXPECT_TRUE(seen) << all_stderr();
}

TEST_F(LinkedChainAccountCommandsTest, AnUnregisterFromAReachesTheAccountOnC) {
  // A's accounts reach B and then C with the links, after the chain has formed. Whois waits
  // for the account on C without a login: dave admitted before it arrived would be online for a
  // moment, and an unregister on A that ranked him before his logout came would find its target
  // changed and be dropped.
  const auto account_on_a = [](const db::MainDatabase& database) { store_account(database, "dave", "dave-old", 1); };
  ASSERT_NO_FATAL_FAILURE(start_chain(account_on_a, {}, {}));
  ASSERT_TRUE(whois_until(*c.observer, "dave", kWhoisOfflineType, kWait)) << all_stderr();
  const auto refused = login_answer(c, "dave", "not-his");
  ASSERT_TRUE(refused && refused->type == kLoginErrorType) << all_stderr();

  // Without its account, dave is an unregistered user C admits with any password.
  ASSERT_TRUE(a.observer->send(kUnregisterType, "dave"));
  bool admitted = false;
  for (const auto until = Clock::now() + kWait; !admitted && Clock::now() < until;) {
    const auto answer = login_answer(c, "dave", "not-his");
    admitted = answer && answer->type == kLoginAckType;
  }
  EXPECT_TRUE(admitted) << all_stderr();
}

// The chain with an account carol on C alone (B sends C no accounts); carol logs into B with
// `password_on_b`, changes her password there to "carol-new" and leaves. Done once C no
// longer lists her.
void LinkedChainAccountCommandsTest::change_carols_password_on_b(std::string_view password_on_b) {
  const auto carol_on_c = [](const db::MainDatabase& database) { store_account(database, "carol", "carol-old", 1); };
  ASSERT_NO_FATAL_FAILURE(start_chain({}, no_accounts_onward, carol_on_c));
  ASSERT_TRUE(login_refused_within(c, "carol", "carol-b", std::chrono::seconds(10))) << all_stderr();

  auto carol = log_in_to(b, "carol", password_on_b);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*c.observer, "carol", kWhoisOnlineType, kWait)) << all_stderr();
  ASSERT_TRUE(carol->send(kChangePasswordType, "carol-new"));
  // B answers her commands in order: once her whois after the change is answered, B has taken
  // the change (a client that closes at once may leave it unread). Her departure then follows
  // the change on the same links, so C has applied the change once it no longer lists her.
  ASSERT_TRUE(whois_until(*carol, "carol", kWhoisOnlineType, kWait)) << all_stderr();
  carol.reset();
  ASSERT_TRUE(whois_not_online_until(*c.observer, "carol", kWait)) << all_stderr();
}

TEST_F(LinkedChainAccountCommandsTest, CarolChangingHerPasswordOnBLeavesTheAccountCarolOnCAsItWas) {
  ASSERT_NO_FATAL_FAILURE(change_carols_password_on_b("carol-b"));
  // The link's credential for carol was never the account's: C keeps the account as it is.
  EXPECT_TRUE(c.process->wait_for_err("KORVANE_PASSWORD_CHANGE_DEGRADED account-owner-mismatch", kWait))
      << all_stderr();
  EXPECT_TRUE(login_refused_within(c, "carol", "carol-new", std::chrono::seconds(10))) << all_stderr();
  EXPECT_TRUE(login_accepted_within(c, "carol", "carol-old", kWait)) << all_stderr();
}

TEST_F(LinkedChainAccountCommandsTest, TheOwnerOfTheAccountCarolOnCChangesItsPasswordFromB) {
  // carol logs into B with the account's own password: the link's credential for her is the
  // account's, and her change reaches the account on C.
  ASSERT_NO_FATAL_FAILURE(change_carols_password_on_b("carol-old"));
  EXPECT_TRUE(login_refused_within(c, "carol", "carol-old", kWait)) << all_stderr();
  EXPECT_TRUE(login_accepted_within(c, "carol", "carol-new", kWait)) << all_stderr();
  EXPECT_EQ(c.process->err_text().find("account-owner-mismatch"), std::string::npos) << all_stderr();
}

}  // namespace linked_chain_account_commands_end_to_end
}  // namespace korvane::end_to_end

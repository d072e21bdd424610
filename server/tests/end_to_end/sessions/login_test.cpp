// The real binary logs clients in over TCP: an unregistered login with its message of the day,
// a registered login with a wrong and then the right password, a duplicate login (the holder
// answers the server's liveness probe, so it stays), an unusable nickname, a disconnect that
// frees the name at once, and SIGTERM ending with exit code 0; before login, the nickname and
// password checks; the network statistics pushed to a logged-in client; ignore lists and pings
// between two logged-in clients; a logged-in client's hot list, link speed query, statistics
// query and client-software counts.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace login_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LoginEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(prepare_login_root(false)); }

  // The data root; with `consent`, users must accept the terms.
  void prepare_login_root(bool consent) {
    prepare(
        [this, consent](open_nap_settings::OpenNapSettings& settings) {
          settings.stats_push_secs = stats_push_secs;
          if (consent) {
            settings.consent.enabled = true;
            settings.consent.body = "Reply {phrase} to go on.";
            settings.consent.accept_phrase = "agree";
          }
          settings.login_timeout = open_nap_settings::LoginTimeout{20, 0};
          admit_unregistered_users(settings);
          settings.motd = "Hello $user$\nLine two";
        },
        [](const db::MainDatabase& database) { store_account(database, "bob", "bob-secret", 1); });
  }

  std::uint64_t stats_push_secs = 60;
};

// The shortest statistics period, so that a logged-in client sees the push within the test.
class StatisticsPushEndToEnd : public LoginEndToEnd {
 protected:
  StatisticsPushEndToEnd() { stats_push_secs = 15; }
};

TEST_F(LoginEndToEnd, ClientsLogInAreRefusedAndLeave) {
  ASSERT_NO_FATAL_FAILURE(serve());

  // An unregistered login: 2, then 3 with the e-mail text, then the message of the day.
  LoopbackFrameConnection alice(port);
  ASSERT_TRUE(alice.connected());
  ASSERT_TRUE(alice.send(2, client_login_payload("alice", "any")));
  auto ack = alice.next(10s);
  ASSERT_TRUE(ack) << server->err_text();
  EXPECT_EQ(ack->type, 3);
  EXPECT_EQ(ack->payload, "anon@e2e.example");
  std::vector<std::string> lines;
  while (auto line = alice.next(10s)) {
    if (line->type == 621) lines.push_back(line->payload);
    if (line->payload == "Line two") break;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Hello alice"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Line two"), lines.end());

  // A registered name with a wrong password: the login error (0).
  {
    LoopbackFrameConnection wrong(port);
    ASSERT_TRUE(wrong.send(2, client_login_payload("bob", "not-it")));
    auto refused = wrong.next(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0);
  }
  // The right password.
  LoopbackFrameConnection bob(port);
  ASSERT_TRUE(bob.send(2, client_login_payload("bob", "bob-secret")));
  auto bob_ack = bob.next(10s);
  ASSERT_TRUE(bob_ack);
  EXPECT_EQ(bob_ack->type, 3);

  // A duplicate from the same address: the holder has no account (and never answered a liveness
  // ping), so it is no ghost; it stays, and is told of the attempt (748, as a User).
  {
    LoopbackFrameConnection second(port);
    ASSERT_TRUE(second.send(2, client_login_payload("alice", "other")));
    auto refused = second.next(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0);
    EXPECT_TRUE(alice.frames_until(748, 5s).has_value());
  }
  // An unusable nickname is named in its refusal.
  {
    LoopbackFrameConnection bad(port);
    ASSERT_TRUE(bad.send(2, client_login_payload("bad\\name", "pw")));
    auto refused = bad.next(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0);
    EXPECT_NE(refused->payload.find("bad\\name"), std::string::npos) << refused->payload;
  }
  // Leaving frees the name at once: the next login of it is accepted.
  alice.close();
  std::optional<LoopbackFrame> again_ack;
  {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      LoopbackFrameConnection again(port);
      ASSERT_TRUE(again.send(2, client_login_payload("alice", "any")));
      again_ack = again.next(10s);
      if (again_ack && again_ack->type == 3) break;
      ::usleep(20000);
    }
  }
  ASSERT_TRUE(again_ack);
  EXPECT_EQ(again_ack->type, 3);

  stop();
}

// A logged-in client asks whois about another online user (604) and about a name nobody has
// (the unknown-user and not-online notices).
TEST_F(LoginEndToEnd, WhoisOfAnOnlineAndAnUnknownUser) {
  ASSERT_NO_FATAL_FAILURE(serve());
  LoopbackFrameConnection bob(port);
  ASSERT_TRUE(bob.send(2, client_login_payload("bob", "bob-secret")));
  auto bob_ack = bob.next(10s);
  ASSERT_TRUE(bob_ack) << server->err_text();
  EXPECT_EQ(bob_ack->type, 3);
  LoopbackFrameConnection alice(port);
  ASSERT_TRUE(alice.send(2, client_login_payload("alice", "any")));
  auto alice_ack = alice.next(10s);
  ASSERT_TRUE(alice_ack) << server->err_text();
  EXPECT_EQ(alice_ack->type, 3);

  ASSERT_TRUE(alice.send(603, "BOB"));
  auto answer = alice.frames_until(604, 10s);
  ASSERT_TRUE(answer) << server->err_text();
  const std::string& whois = answer->back().payload;
  // The level text carries the point balance here (the data root's points are on).
  EXPECT_TRUE(whois.starts_with("BOB \"User")) << whois;
  EXPECT_TRUE(whois.ends_with(" 3 \"e2e-client 1.0\"")) << whois << ": ten fields, no address for a User";

  ASSERT_TRUE(alice.send(603, "nobody"));
  std::vector<std::string> notices;
  while (notices.size() < 2) {
    auto frame = alice.next(10s);
    ASSERT_TRUE(frame) << server->err_text();
    if (frame->type == 404) notices.push_back(frame->payload);
  }
  // The server speaks its protocol language (Japanese here): the unknown-user notice names the
  // user, the not-online notice follows.
  EXPECT_NE(notices[0].find("nobody"), std::string::npos) << notices[0];
  EXPECT_EQ(notices[1].find("nobody"), std::string::npos) << notices[1];

  stop();
}

// Before login a client asks whether nicknames are free (message 7) and whether a nickname and
// password would be accepted (message 11); a name that is online is answered as logged in.
TEST_F(LoginEndToEnd, NicknameAndPasswordChecksBeforeLogin) {
  ASSERT_NO_FATAL_FAILURE(serve());

  LoopbackFrameConnection client(port);
  ASSERT_TRUE(client.connected());
  const struct {
    std::uint16_t type;
    std::string_view payload;
    std::uint16_t answer;
  } asks[] = {
      {7, "carol", 8},               // free
      {7, "bob", 9},                 // registered
      {7, "bad name", 10},           // not a user name
      {11, "bob bob-secret", 12},    // the right password
      {11, "bob not-it", 0},         // a wrong one: the login error
  };
  for (const auto& ask : asks) {
    SCOPED_TRACE(std::string(ask.payload));
    ASSERT_TRUE(client.send(ask.type, ask.payload));
    const auto answer = client.next(10s);
    ASSERT_TRUE(answer) << server->err_text();
    EXPECT_EQ(answer->type, ask.answer);
    if (ask.answer != 0) {
      EXPECT_EQ(answer->payload, "");
    }
  }

  // A name that is online: the login error whatever the password, and the asking connection,
  // which has not logged in, reads no notice (the already-logged-in one is for a logged-in
  // asker) and goes on.
  LoopbackFrameConnection bob(port);
  ASSERT_TRUE(bob.send(2, client_login_payload("bob", "bob-secret")));
  ASSERT_TRUE(bob.frames_until(3, 10s)) << server->err_text();
  LoopbackFrameConnection asking(port);
  ASSERT_TRUE(asking.send(11, "BOB bob-secret"));
  const auto online = asking.next(10s);
  ASSERT_TRUE(online) << server->err_text();
  EXPECT_EQ(online->type, 0) << online->payload;
  EXPECT_FALSE(online->payload.empty());
  ASSERT_TRUE(asking.send(7, "carol"));
  const auto after = asking.next(10s);
  ASSERT_TRUE(after) << server->err_text();
  EXPECT_EQ(after->type, 8);

  stop();
}

// While command execution does not run share commands yet, a logged-in client's search and
// browse are still ended with their terminal frames (202, and 213 with the request).
TEST_F(LoginEndToEnd, SearchAndBrowseEndWithTheirTerminalFrames) {
  ASSERT_NO_FATAL_FAILURE(serve());

  LoopbackFrameConnection dave(port);
  ASSERT_TRUE(dave.connected());
  ASSERT_TRUE(dave.send(2, client_login_payload("dave", "any")));
  ASSERT_TRUE(dave.frames_until(3, 10s)) << server->err_text();
  ASSERT_TRUE(dave.send(200, "FILENAME CONTAINS \"song\" MAX_RESULTS 10"));
  const auto searched = dave.frames_until(202, 10s);
  ASSERT_TRUE(searched) << server->err_text();
  EXPECT_EQ(searched->back().payload, "");
  ASSERT_TRUE(dave.send(211, "erin"));
  const auto browsed = dave.frames_until(213, 10s);
  ASSERT_TRUE(browsed) << server->err_text();
  EXPECT_EQ(browsed->back().payload, "erin");

  stop();
}

// Two logged-in clients: one keeps an ignore list (add, list, remove, clear), and the other's
// ping reaches it only while it is not ignored; a ping to nobody is answered as not online.
TEST_F(LoginEndToEnd, IgnoreListsAndPingsBetweenTwoClients) {
  ASSERT_NO_FATAL_FAILURE(serve());

  LoopbackFrameConnection erin(port);
  LoopbackFrameConnection finn(port);
  ASSERT_TRUE(erin.send(2, client_login_payload("erin", "any")));
  ASSERT_TRUE(erin.frames_until(3, 10s)) << server->err_text();
  ASSERT_TRUE(finn.send(2, client_login_payload("finn", "any")));
  ASSERT_TRUE(finn.frames_until(3, 10s)) << server->err_text();

  ASSERT_TRUE(erin.send(322, "Finn"));
  auto added = erin.frames_until(322, 10s);
  ASSERT_TRUE(added) << server->err_text();
  EXPECT_EQ(added->back().payload, "Finn");
  ASSERT_TRUE(erin.send(320, ""));
  auto listed = erin.frames_until(320, 10s);
  ASSERT_TRUE(listed) << server->err_text();
  ASSERT_GE(listed->size(), 2u);
  EXPECT_EQ((*listed)[listed->size() - 2].type, 321);
  EXPECT_EQ((*listed)[listed->size() - 2].payload, "finn");
  EXPECT_EQ(listed->back().payload, "1");

  // A User's ping to someone who ignores him comes back as "not online" (in the server's
  // language; the text is checked byte for byte where it is built).
  ASSERT_TRUE(finn.send(751, "erin"));
  auto refused = finn.frames_until(404, 10s);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_NE(refused->back().payload.find("erin"), std::string::npos);

  ASSERT_TRUE(erin.send(323, "finn"));
  auto removed = erin.frames_until(323, 10s);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->back().payload, "finn");
  ASSERT_TRUE(finn.send(751, "erin"));
  auto pinged = erin.frames_until(751, 10s);
  ASSERT_TRUE(pinged) << server->err_text();
  EXPECT_EQ(pinged->back().payload, "finn");
  ASSERT_TRUE(erin.send(326, ""));
  auto cleared = erin.frames_until(326, 10s);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->back().payload, "0");

  ASSERT_TRUE(finn.send(751, "nobody"));
  auto absent = finn.frames_until(404, 10s);
  ASSERT_TRUE(absent);
  EXPECT_NE(absent->back().payload.find("nobody"), std::string::npos);
  stop();
}

// A logged-in client keeps a hot list (an online user is acknowledged and announced with its link
// speed, an offline one only acknowledged), asks another user's link speed and the network
// statistics, which count both users.
TEST_F(LoginEndToEnd, ALoggedInClientListsUsersAndAsksForTheStatistics) {
  ASSERT_NO_FATAL_FAILURE(serve());

  LoopbackFrameConnection dave(port);
  LoopbackFrameConnection erin(port);
  ASSERT_TRUE(dave.connected() && erin.connected());
  ASSERT_TRUE(dave.send(2, client_login_payload("dave", "any")));
  ASSERT_TRUE(dave.frames_until(3, 10s)) << server->err_text();
  ASSERT_TRUE(erin.send(2, client_login_payload("erin", "any")));
  ASSERT_TRUE(erin.frames_until(3, 10s)) << server->err_text();

  ASSERT_TRUE(dave.send(207, "erin"));
  const auto acknowledged = dave.frames_until(209, 10s);
  ASSERT_TRUE(acknowledged) << server->err_text();
  ASSERT_GE(acknowledged->size(), 2u);
  EXPECT_EQ((*acknowledged)[acknowledged->size() - 2].type, 301);
  EXPECT_EQ((*acknowledged)[acknowledged->size() - 2].payload, "erin");
  EXPECT_EQ(acknowledged->back().payload, "erin 3");
  ASSERT_TRUE(dave.send(207, "frank"));
  const auto offline = dave.frames_until(301, 10s);
  ASSERT_TRUE(offline) << server->err_text();
  EXPECT_EQ(offline->back().payload, "frank");

  ASSERT_TRUE(dave.send(600, "erin"));
  const auto speed = dave.frames_until(601, 10s);
  ASSERT_TRUE(speed) << server->err_text();
  EXPECT_EQ(speed->back().payload, "erin 3");

  ASSERT_TRUE(dave.send(214, ""));
  const auto stats = dave.frames_until(214, 10s);
  ASSERT_TRUE(stats) << server->err_text();
  // The two users and the console user.
  EXPECT_EQ(stats->back().payload, "3 0 0");

  // The two logins' client-software counts reach the store in a write shortly after them.
  std::vector<std::string> rows;
  const auto deadline = Clock::now() + 10s;
  while (rows != std::vector<std::string>{"\"e2e-client 1.0\" 2"} && Clock::now() < deadline) {
    ASSERT_TRUE(dave.send(10118, ""));
    rows.clear();
    while (true) {
      const auto row = dave.next_matching([](const LoopbackFrame& frame) { return frame.type == 10118; }, 10s);
      ASSERT_TRUE(row) << server->err_text();
      if (row->payload.empty()) break;
      rows.push_back(row->payload);
    }
  }
  EXPECT_EQ(rows, std::vector<std::string>{"\"e2e-client 1.0\" 2"});

  stop();
}

// A client whose address a deny-always access rule names is refused with a login error instead
// of the acknowledgement it would get otherwise.
TEST_F(LoginEndToEnd, AClientFromAnAddressAnAccessRuleDeniesIsRefused) {
  {
    auto connection = db::configure_connection(root / "main.sqlite");
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_TRUE(db::execute_batch(*connection,
                                  "INSERT INTO access_control_rules (value, kind, action, enabled) "
                                  "VALUES ('127.0.0.1', 'ipv4', 'deny-always', 1)")
                    .has_value());
  }
  ASSERT_NO_FATAL_FAILURE(serve());

  LoopbackFrameConnection client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(2, client_login_payload("alice", "any")));
  const auto refused = client.next(10s);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->type, 0);
  EXPECT_FALSE(refused->payload.empty());

  stop();
}

// A logged-in client receives the network statistics (214) with the liveness probe (751
// "server") behind it after one push period of 15 s, well before the 60 s default period.
// The period runs from the push task's start, which comes before the server takes clients,
// so the bound is taken from the moment it serves (its own start-up may be slow on a busy machine).
TEST_F(StatisticsPushEndToEnd, ALoggedInClientReceivesTheStatistics) {
  ASSERT_NO_FATAL_FAILURE(serve());
  const auto serving = Clock::now();

  LoopbackFrameConnection alice(port);
  ASSERT_TRUE(alice.connected());
  ASSERT_TRUE(alice.send(2, client_login_payload("alice", "any")));
  auto frames = alice.frames_until(214, 40s);
  ASSERT_TRUE(frames) << server->err_text();
  EXPECT_LT(Clock::now() - serving, 40s);
  // One user and the console user online, no shares and no links; the size in whole GiB.
  EXPECT_EQ(frames->back().payload, "2 0 0");
  auto probe = alice.next(5s);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->type, 751);
  EXPECT_EQ(probe->payload, "server");

  stop();
}

// Two logged-in clients exchange private messages; a message to a user who is not online is
// stored by MsgServ and handed to that user at the next login.
TEST_F(LoginEndToEnd, LoggedInClientsExchangePrivateMessages) {
  ASSERT_NO_FATAL_FAILURE(serve());
  // Reads frames until one of the type whose payload starts with `head` and holds `part`.
  const auto wait_for = [](LoopbackFrameConnection& client, std::uint16_t type, std::string_view head, std::string_view part = {}) {
    while (auto frame = client.next(10s)) {
      if (frame->type == type && frame->payload.starts_with(head) &&
          frame->payload.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  };

  LoopbackFrameConnection alice(port);
  LoopbackFrameConnection bob(port);
  ASSERT_TRUE(alice.connected() && bob.connected());
  ASSERT_TRUE(alice.send(2, client_login_payload("alice", "any")));
  ASSERT_TRUE(alice.frames_until(3, 10s)) << server->err_text();
  ASSERT_TRUE(bob.send(2, client_login_payload("bob", "bob-secret")));
  ASSERT_TRUE(bob.frames_until(3, 10s)) << server->err_text();

  ASSERT_TRUE(alice.send(205, "BOB hello bob"));
  EXPECT_TRUE(wait_for(bob, 205, "alice hello bob")) << server->err_text();
  ASSERT_TRUE(bob.send(205, "alice hi alice"));
  EXPECT_TRUE(wait_for(alice, 205, "bob hi alice")) << server->err_text();

  // The server speaks its protocol language (Japanese here): the notices are matched by form.
  ASSERT_TRUE(alice.send(205, "carol see you later"));
  EXPECT_TRUE(wait_for(alice, 404, "", "carol")) << server->err_text();
  EXPECT_TRUE(wait_for(alice, 205, "MsgServ ")) << server->err_text();

  LoopbackFrameConnection carol(port);
  ASSERT_TRUE(carol.send(2, client_login_payload("carol", "any")));
  EXPECT_TRUE(wait_for(carol, 205, "alice ", "see you later")) << server->err_text();

  stop();
}

class LoginWithConsentEndToEnd : public LoginEndToEnd {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(prepare_login_root(true)); }
};

// While the terms must be accepted, a login is followed by the consent notice; the frames the
// client sends after login reach command execution and are answered.
TEST_F(LoginWithConsentEndToEnd, TheConsentNoticeFollowsTheLoginAndLoggedInFramesAreAnswered) {
  ASSERT_NO_FATAL_FAILURE(serve());

  LoopbackFrameConnection carol(port);
  ASSERT_TRUE(carol.connected());
  ASSERT_TRUE(carol.send(2, client_login_payload("carol", "any")));
  const auto welcome = carol.frames_until(205, 10s);
  ASSERT_TRUE(welcome) << server->err_text();
  EXPECT_EQ(welcome->front().type, 3);
  EXPECT_EQ(welcome->back().payload, "LoginIMBot Reply agree to go on.");

  // A server-statistics request (the one user and the console user online, no shares), then a speed out of range and
  // a hot-list change without a name: both answered with their notices.
  ASSERT_TRUE(carol.send(214, ""));
  ASSERT_TRUE(carol.send(700, "99"));
  ASSERT_TRUE(carol.send(207, ""));
  const auto stats = carol.next(10s);
  ASSERT_TRUE(stats) << server->err_text();
  EXPECT_EQ(stats->type, 214);
  EXPECT_EQ(stats->payload, "2 0 0");
  for (int i = 0; i < 2; ++i) {
    const auto answer = carol.next(10s);
    ASSERT_TRUE(answer) << server->err_text();
    EXPECT_EQ(answer->type, 404);
  }
  stop();
}

}  // namespace login_end_to_end
}  // namespace korvane::end_to_end

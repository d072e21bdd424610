// Users who log in after the links formed, across three real servers in a chain on loopback: A
// (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data root. A login
// on A reaches C over two hops: whois on C answers for alice within a second and bob, who has
// alice in his hot list on C, reads her arrival; her logout takes her off C again. A user a
// server of the chain has banned is accepted where she logs in and then ended by the network
// with the server-kick notice naming the banning server, also when it sits two hops away; the
// banning server's neighbours never list her, and the servers she passed keep the ban. A user
// moving from A to B at once keeps her new session.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::end_to_end {
namespace linked_chain_users_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChainSecret = "chain-secret";
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kHotlistAddType = 207;
constexpr std::uint16_t kHotlistAckType = 301;
constexpr std::uint16_t kSignOnType = 209;
constexpr std::uint16_t kSignOffType = 210;
constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr auto kWait = std::chrono::seconds(60);
constexpr auto kAcrossTheChain = std::chrono::seconds(1);
constexpr int kMoves = 8;

class LinkedChainUsersTest : public ::testing::Test {
 protected:
  // The rows of the chain, what each server stores beside them, and the servers started in the
  // order in which the links form: A's link to B first, then B's to C, so that C is told of A
  // with B's state.
  // The rows each server stores beside the chain's, and the servers started in the order in
  // which the links form: A's link to B first, then B's to C, so that C is told of A with B's
  // state. Registered accounts and bans travel with both sides' lists.
  void start_chain(const DataRootRows& a_rows, const DataRootRows& b_rows, const DataRootRows& c_rows = {}) {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, a_rows, c_rows, b_rows));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    const auto first_two = [this] { return "A: " + a.process->err_text_so_far() + "\nB: " + b.process->err_text_so_far(); };
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kWait, first_two));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kWait, [this] { return all_stderr(); }));
  }

  std::unique_ptr<LoopbackFrameConnection> log_in(LinkedServer& server, std::string_view nick,
                                                  std::string_view password = "any-password") {
    auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    EXPECT_TRUE(client->send(2, client_login_payload(nick, password)));
    const auto ack = client->next(std::chrono::seconds(10));
    EXPECT_TRUE(ack && ack->type == 3) << server.process->err_text_so_far();
    return client;
  }

  // mallory's login on A is accepted, then ended by the server holding her ban with its kick
  // notice, and afterwards no server of the chain lists her.
  void expect_mallory_ended_on_a(const std::string& notice) {
    auto carol = log_in(c, "carol");
    auto mallory = log_in(a, "mallory");
    ASSERT_FALSE(HasFailure());
    const auto kicked =
        mallory->next_matching([](const LoopbackFrame& f) { return f.type == kLoginErrorType; }, kWait);
    ASSERT_TRUE(kicked) << all_stderr();
    EXPECT_EQ(kicked->payload, notice);
    EXPECT_TRUE(mallory->closed_within(kWait));
    auto watcher = log_in(a, "dave");
    EXPECT_FALSE(whois_until(*carol, "mallory", kWhoisOnlineType, std::chrono::seconds(2))) << all_stderr();
    EXPECT_FALSE(whois_until(*watcher, "mallory", kWhoisOnlineType, std::chrono::seconds(2))) << all_stderr();
  }

  // Whether the server's store holds a ban of `nick`, read once the server stopped.
  bool holds_ban_of(LinkedServer& server, std::string_view nick) {
    stop_linked_server(server);
    server.process.reset();
    auto database = db::schema::open_main_database(server.root / "main.sqlite");
    EXPECT_TRUE(database) << database.error().message();
    if (!database) return false;
    const auto ban = bans::find_bans_for_target(*database, nick);
    EXPECT_TRUE(ban) << ban.error().debug_string();
    return ban && ban->has_value();
  }

  std::string all_stderr() const {
    return "A: " + a.process->err_text_so_far() + "\nB: " + b.process->err_text_so_far() + "\nC: " + c.process->err_text_so_far();
  }

  void TearDown() override {
    for (LinkedServer* server : {&c, &b, &a}) {
      if (server->process) stop_linked_server(*server);
    }
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
};

TEST_F(LinkedChainUsersTest, ALoginAndALogoutOnAReachCOverTwoHopsWithinASecond) {
  // alice is registered on A and on B, so that the chain holds her account whichever lists the
  // links carry first.
  const auto alice_account = [](const db::MainDatabase& database) {
    store_account(database, "alice", "alice-pass", 1);
  };
  ASSERT_NO_FATAL_FAILURE(start_chain(alice_account, alice_account));
  auto bob = log_in(c, "bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(bob->send(kHotlistAddType, "alice"));
  ASSERT_TRUE(bob->next_matching([](const LoopbackFrame& f) { return f.type == kHotlistAckType; }, kWait));

  auto alice = log_in(a, "alice", "alice-pass");
  ASSERT_FALSE(HasFailure());
  // Both within a second of her login: whois on C answers that she is online, on her server, and
  // bob's hot list reads her arrival (which may come before the whois answer).
  const auto deadline = Clock::now() + kAcrossTheChain;
  std::optional<LoopbackFrame> online;
  std::optional<LoopbackFrame> arrived;
  while ((!online || !arrived) && Clock::now() < deadline) {
    if (!online) {
      ASSERT_TRUE(bob->send(kWhoisType, "alice"));
    }
    const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now());
    const auto frame = bob->next_matching(
        [](const LoopbackFrame& f) {
          return (f.type == kWhoisOnlineType || f.type == kSignOnType) && f.payload.starts_with("alice ");
        },
        slice);
    if (frame && frame->type == kWhoisOnlineType) online = frame;
    if (frame && frame->type == kSignOnType) arrived = frame;
  }
  ASSERT_TRUE(online) << all_stderr();
  EXPECT_NE(online->payload.find(" \"Remote\" "), std::string::npos) << online->payload;
  EXPECT_TRUE(arrived) << all_stderr();

  alice->close();
  const auto departed = bob->next_matching(
      [](const LoopbackFrame& f) { return f.type == kSignOffType && f.payload == "alice"; }, kWait);
  EXPECT_TRUE(departed) << all_stderr();
  // C answers 605 when it holds her account, 404 when it does not.
  EXPECT_TRUE(whois_not_online_until(*bob, "alice", kWait)) << all_stderr();
}

TEST_F(LinkedChainUsersTest, AUserBannedOnBIsAcceptedOnAThenEndedByTheNetworkWithBsKickNotice) {
  // Both keep their bans to themselves, so that only B holds its ban of mallory when A links to it.
  ASSERT_NO_FATAL_FAILURE(start_chain(keep_bans_to_itself, [](const db::MainDatabase& database) {
    keep_bans_to_itself(database);
    store_user_ban(database, "mallory");
  }));
  // B goes by its alias, its display name.
  expect_mallory_ended_on_a("You were killed by server b.");
  // A stores the ban B flooded with her removal.
  EXPECT_TRUE(holds_ban_of(a, "mallory"));
}

TEST_F(LinkedChainUsersTest, AUserBannedTwoHopsAwayIsEndedOnAWithTheFarServersKickNotice) {
  // All three keep their bans to themselves, so that only C holds its ban of mallory when B links
  // to it. C joins the network after A and B linked: A hears of C, and of its alias, only as the
  // chain's live traffic.
  ASSERT_NO_FATAL_FAILURE(start_chain(keep_bans_to_itself, keep_bans_to_itself, [](const db::MainDatabase& database) {
    keep_bans_to_itself(database);
    store_user_ban(database, "mallory");
  }));
  expect_mallory_ended_on_a("You were killed by server c.");
  // Both servers on the way store the ban C flooded with her removal.
  EXPECT_TRUE(holds_ban_of(a, "mallory"));
  EXPECT_TRUE(holds_ban_of(b, "mallory"));
}

// A user who leaves A and logs in on B in the same instant, as a client moving to another server
// of the network does: B takes her login once it has heard of her logout, and C hears of that
// logout before her new login, so C never meets her name twice and nobody ends her session on B
// as a clash. Several rounds, since which interleaving a round meets varies.
TEST_F(LinkedChainUsersTest, AUserLeavingAAndLoggingInOnBAtOnceKeepsHerSessionThere) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}));
  auto carol = log_in(c, "carol");
  auto bob = log_in(b, "bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(carol->send(kHotlistAddType, "mover"));
  ASSERT_TRUE(carol->next_matching([](const LoopbackFrame& f) { return f.type == kHotlistAckType; }, kWait));
  const auto carol_hears = [&carol](std::uint16_t type) {
    return carol->next_matching(
        [type](const LoopbackFrame& f) { return f.type == type && f.payload.starts_with("mover"); }, kWait);
  };
  // Her login on the server, taken once it no longer lists her elsewhere (until then it refuses
  // the name); the refusals read on the way, for a failure.
  std::string refusals;
  const auto logged_in = [&](LinkedServer& server) {
    std::unique_ptr<LoopbackFrameConnection> session;
    for (const auto deadline = Clock::now() + kWait; !session && Clock::now() < deadline;) {
      auto attempt = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
      if (!attempt->send(2, client_login_payload("mover", "any-password"))) continue;
      const auto answer = attempt->next(login_answer_bound());
      if (answer && answer->type == 3) {
        session = std::move(attempt);
      } else {
        refusals += server.ip + ": " + (answer ? std::to_string(answer->type) + " " + answer->payload : "none") + "\n";
      }
    }
    return session;
  };
  for (int round = 0; round < kMoves; ++round) {
    SCOPED_TRACE(round);
    auto on_a = logged_in(a);
    ASSERT_TRUE(on_a) << refusals << all_stderr();
    ASSERT_TRUE(carol_hears(kSignOnType)) << all_stderr();

    on_a->close();
    auto on_b = logged_in(b);
    ASSERT_TRUE(on_b) << refusals << all_stderr();
    ASSERT_TRUE(carol_hears(kSignOffType)) << all_stderr();
    ASSERT_TRUE(carol_hears(kSignOnType)) << all_stderr();

    // Whatever C sent B before this message is read on B before it.
    const std::string marker = "after move " + std::to_string(round);
    ASSERT_TRUE(carol->send(kPrivateMessageType, "bob " + marker));
    ASSERT_TRUE(bob->next_matching(
        [&marker](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload == "carol " + marker; },
        kWait))
        << all_stderr();
    // Still hers: her own whois is answered on B, with no end before it.
    ASSERT_TRUE(on_b->send(kWhoisType, "mover"));
    const auto own = on_b->next_matching(
        [](const LoopbackFrame& f) { return f.type == kWhoisOnlineType || f.type == kLoginErrorType; }, kWait);
    ASSERT_TRUE(own && own->type == kWhoisOnlineType)
        << (own ? own->payload : "no answer") << "\n" << refusals << all_stderr();
    on_b->close();
    ASSERT_TRUE(carol_hears(kSignOffType)) << all_stderr();
    // The next round logs her in on A again: A has let go of her there first.
    ASSERT_TRUE(whois_not_online_until(*a.observer, "mover", kWait)) << all_stderr();
  }
}

}  // namespace linked_chain_users_end_to_end
}  // namespace korvane::end_to_end

// Two real servers on loopback, A (127.0.0.1) and B (127.0.0.2), whose rows never dial: A's
// operator links them with 10100 and drops the link with 10101. Between two links twin logs in
// on both while they cannot see each other; once linked again both servers must give the same
// answer for twin (one holder, or nobody) and a message from a user on B reaches the holder or
// is refused in words. Each side's initial exchange names twin as a user of its own, so each
// side meets the other's twin against a local session and both end: several rounds, since which
// commit lands first varies.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "linked/login_after_twin_login.hpp"
#include "linked/name_holders.hpp"

namespace korvane::end_to_end {
namespace linked_pair_split_collision_end_to_end {

using namespace test_helpers;

constexpr std::string_view kSecret = "pair-secret";
constexpr int kRounds = 3;
constexpr auto kWait = std::chrono::seconds(60);
constexpr auto kSettle = std::chrono::seconds(20);
const std::string kTwin = "twin";

class LinkedPairSplitCollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto row = [](const db::MainDatabase& database, const LinkedServer& peer) {
      add_chain_link_row(database, peer.ip, peer.port(), kSecret, false);
    };
    // B takes A's account list when A links, so B's operator holds an account on A as well.
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(a, scratch.path() / "a", "a", [&](const db::MainDatabase& database) {
      row(database, b);
      store_account(database, "watcherb", "watch-pass", 4);
    }, "watchera"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(b, scratch.path() / "b", "b", [&](const db::MainDatabase& database) {
      row(database, a);
    }, "watcherb"));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  }

  void TearDown() override {
    for (LinkedServer* server : {&b, &a}) {
      if (server->process) stop_linked_server(*server);
    }
  }

  std::string logs() const { return "A: " + a.process->err_text() + "\nB: " + b.process->err_text(); }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
};

TEST_F(LinkedPairSplitCollisionTest, ANameHeldOnBothSidesBeforeTheLinkEndsWithOneAnswerOnBothServers) {
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A name the collision of the round before ended may be refused as a duplicate for a moment,
    // until the other side's removal of it has arrived or its wait for that has passed.
    bool refused = false;
    auto twin_a = log_in_once_free(a, kTwin, kWait, refused, [this] { return logs(); });
    auto twin_b = log_in_once_free(b, kTwin, kWait, refused, [this] { return logs(); });
    ASSERT_FALSE(HasFailure()) << logs();
    const std::string sender_name = "sender" + std::to_string(round);
    auto sender = log_in_to(b, sender_name);
    ASSERT_FALSE(HasFailure()) << logs();
    ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
    ASSERT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait)) << logs();

    std::vector<NameClient> twins{{twin_a.get(), 0}, {twin_b.get(), 1}};
    ASSERT_NO_FATAL_FAILURE(expect_one_answer_for_name({a.observer.get(), b.observer.get()}, twins, kTwin, *sender,
                                                       sender_name, kSettle, kWait, [this] { return logs(); }));

    // The next round starts split, with twin gone on both sides.
    twin_a.reset();
    twin_b.reset();
    sender.reset();
    for (LinkedServer* side : {&a, &b}) {
      ASSERT_TRUE(whois_not_online_until(*side->observer, kTwin, kWait)) << side->ip << logs();
    }
    ASSERT_TRUE(a.observer->send(10101, "127.0.0.2"));
    ASSERT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.1.", kWait)) << logs();
  }
}

}  // namespace linked_pair_split_collision_end_to_end
}  // namespace korvane::end_to_end

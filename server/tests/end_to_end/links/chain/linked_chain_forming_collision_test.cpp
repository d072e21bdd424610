// One nickname logging in on two neighbouring servers in the same instant as the link between
// them forms. Three real servers on loopback: A (127.0.0.1) dials B (.2); B and C (.3) never dial
// each other, B's operator links C with 10100 and drops it with 10101. Each round fires the
// link and the logins of several names on B and C together, each name's two logins at another
// moment of the link's forming (before it, or after a few round trips to B), so that a login is
// reserved, committed or announced while the initial states cross. Whoever keeps the name, every
// server must give the same answer for it within a few seconds: nobody, or the one client still
// logged in; a message from a user on A then reaches the holder or is refused in words.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "linked/name_holders.hpp"

namespace korvane::end_to_end {
namespace linked_chain_forming_collision_end_to_end {

using namespace test_helpers;

constexpr int kRounds = 8;
constexpr int kNamesPerRound = 4;
constexpr auto kWait = std::chrono::seconds(60);
// How long the three servers may take to agree on the name once the link is up.
constexpr auto kSettle = std::chrono::seconds(10);

// The chain's servers, A and B linked, C started on its own.
class LinkedChainFormingCollisionTest : public LinkedChainFixture {
 protected:
  // C's observer holds an account on A and B, since C takes B's accounts when B links it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(a, scratch.path() / "a", "a", [&](const db::MainDatabase& database) {
      add_chain_link_row(database, b.ip, b.port(), kChainSecret, true);
      store_account(database, "watcherc", "watch-pass", 4);
    }, "watchera"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(b, scratch.path() / "b", "b", [&](const db::MainDatabase& database) {
      add_chain_link_row(database, a.ip, a.port(), kChainSecret, false);
      add_chain_link_row(database, c.ip, c.port(), kChainSecret, false);
      store_account(database, "watcherc", "watch-pass", 4);
    }, "watcherb"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(c, scratch.path() / "c", "c", [&](const db::MainDatabase& database) {
      add_chain_link_row(database, b.ip, b.port(), kChainSecret, false);
    }, "watcherc"));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kWait, [this] { return all_stderr(); }));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
  }

  std::string logs() const { return all_stderr(); }
};

// One whois round trip to a server, through a client of its own: the step by which a round
// spreads its logins over the link's forming.
void round_trip(LoopbackFrameConnection& client) {
  ASSERT_TRUE(client.send(603, "nobody-here"));
  ASSERT_TRUE(client.next_matching(
      [](const LoopbackFrame& f) { return f.type == 404 && f.payload.find("nobody-here") != std::string::npos; },
      kWait));
}

TEST_F(LinkedChainFormingCollisionTest, ANameLoggingInOnBothSidesAsTheLinkFormsEndsWithOneAnswerOnEveryServer) {
  auto sender = log_in_to(a, "sender");
  auto pacer = log_in_to(b, "pacer");
  ASSERT_FALSE(HasFailure()) << logs();
  const std::vector<LoopbackFrameConnection*> observers{a.observer.get(), b.observer.get(), c.observer.get()};

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> nicks;
    std::vector<std::unique_ptr<LoopbackFrameConnection>> on_b;
    std::vector<std::unique_ptr<LoopbackFrameConnection>> on_c;
    for (int n = 0; n < kNamesPerRound; ++n) {
      nicks.push_back("twin" + std::to_string(round) + "x" + std::to_string(n));
      on_b.push_back(std::make_unique<LoopbackFrameConnection>(b.ip, b.port()));
      on_c.push_back(std::make_unique<LoopbackFrameConnection>(c.ip, c.port()));
    }
    // The link goes out before the logins of the names from `linked_at` on, between the others
    // in the same instant; a round trip to B between two names spreads them over its forming.
    const int linked_at = round % (kNamesPerRound + 1);
    for (int n = 0; n <= kNamesPerRound; ++n) {
      if (n == linked_at) {
        ASSERT_TRUE(b.observer->send(10100, c.ip));
      }
      if (n == kNamesPerRound) break;
      const bool b_first = (round + n) % 2 == 0;
      auto& first = b_first ? on_b[n] : on_c[n];
      auto& second = b_first ? on_c[n] : on_b[n];
      ASSERT_TRUE(first->send(2, client_login_payload(nicks[n])));
      ASSERT_TRUE(second->send(2, client_login_payload(nicks[n])));
      ASSERT_NO_FATAL_FAILURE(round_trip(*pacer)) << logs();
    }
    for (int n = 0; n < kNamesPerRound; ++n) {
      // An acceptance, a refusal or an end: the settled view tells which session lives.
      (void)on_b[n]->next(login_answer_bound());
      (void)on_c[n]->next(login_answer_bound());
    }
    if (!linked_notice_heard(c, "Server 127.0.0.2 linked.", kWait)) {
      // What B's operator read since, to tell why the link did not form.
      std::string heard;
      while (auto f = b.observer->next(std::chrono::seconds(2))) heard += std::to_string(f->type) + " " + f->payload + "\n";
      FAIL() << "no link; B's operator read:\n" << heard << link_list(b, kWait) << logs();
    }

    for (int n = 0; n < kNamesPerRound; ++n) {
      SCOPED_TRACE(nicks[n]);
      std::vector<NameClient> twins{{on_b[n].get(), 1}, {on_c[n].get(), 2}};
      ASSERT_NO_FATAL_FAILURE(expect_one_answer_for_name(observers, twins, nicks[n], *sender, "sender", kSettle, kWait,
                                                         [this] { return logs(); }));
    }

    // The next round starts split, with every twin gone.
    on_b.clear();
    on_c.clear();
    for (const auto& nick : nicks) {
      for (LinkedServer* server : {&a, &b, &c}) {
        ASSERT_TRUE(whois_not_online_until(*server->observer, nick, kWait)) << server->ip << logs();
      }
    }
    // Split on both sides before the next link is asked for: B's own end of the link is gone.
    ASSERT_TRUE(b.observer->send(10101, c.ip));
    ASSERT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.3", kWait)) << logs();
    ASSERT_TRUE(linked_notice_heard(c, "Disconnected from 127.0.0.2.", kWait)) << logs();
  }
}

}  // namespace linked_chain_forming_collision_end_to_end
}  // namespace korvane::end_to_end

// One nickname logging in at the same instant on two neighbouring servers of a chain of five
// real servers on loopback, A (127.0.0.1) dialing B (.2), B dialing C (.3), C dialing D (.4) and
// D dialing E (.5). The two logins' records cross on the B-C link, and each side may learn of
// the other's user before, while or after its own login is committed and announced. Whoever
// keeps the name, every server must give the same answer for it within a few seconds: nobody,
// once both sessions have ended; or the one client still logged in, as a local user on its
// server and a remote user everywhere else. A message from a user on E then reaches the holder
// or is refused in words. Many rounds on one chain, since which interleaving a round hits
// varies from run to run, and several names race in each round.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/name_holders.hpp"

namespace korvane::end_to_end {
namespace linked_chain_login_collision_end_to_end {

using namespace test_helpers;

constexpr std::string_view kSecret = "chain-secret";
constexpr int kRounds = 24;
constexpr int kNamesPerRound = 3;
constexpr auto kWait = std::chrono::seconds(60);
// How long the five servers may take to agree on the name once both logins are answered.
constexpr auto kSettle = std::chrono::seconds(10);
constexpr std::size_t kServers = 5;

class LinkedChainLoginCollisionTest : public ::testing::Test {
 protected:
  // Each server stores every observer's account, so that whichever list a link hands on, every
  // observer stays an operator; each dials the next one.
  void start_chain() {
    const char* names[kServers] = {"a", "b", "c", "d", "e"};
    for (std::size_t i = 0; i < kServers; ++i) {
      const auto rows = [&, i](const db::MainDatabase& database) {
        if (i > 0) add_chain_link_row(database, servers[i - 1].ip, servers[i - 1].port(), kSecret, false);
        if (i + 1 < kServers) add_chain_link_row(database, servers[i + 1].ip, servers[i + 1].port(), kSecret, true);
        for (std::size_t j = 0; j < kServers; ++j) {
          if (j != i) store_account(database, observer_name(j), "watch-pass", 4);
        }
      };
      ASSERT_NO_FATAL_FAILURE(prepare_linked_server(servers[i], scratch.path() / names[i], names[i], rows,
                                                    observer_name(i)));
    }
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(servers[0]));
    for (std::size_t i = 1; i < kServers; ++i) {
      ASSERT_NO_FATAL_FAILURE(serve_linked_server(servers[i]));
      ASSERT_NO_FATAL_FAILURE(until_linked(servers[i], servers[i - 1].ip, servers[i], kWait, [this] { return logs(); }));
    }
    // Whole once the two ends see each other's observer.
    ASSERT_TRUE(whois_until(*servers[0].observer, observer_name(4), 604, kWait)) << logs();
    ASSERT_TRUE(whois_until(*servers[4].observer, observer_name(0), 604, kWait)) << logs();
  }

  static std::string observer_name(std::size_t i) { return "watcher" + std::string(1, static_cast<char>('a' + i)); }

  std::string logs() const {
    std::string text;
    for (const LinkedServer& server : servers) {
      if (server.process) text += server.ip + ": " + server.process->err_text() + "\n";
    }
    return text;
  }

  void TearDown() override {
    for (std::size_t i = kServers; i-- > 0;) {
      if (servers[i].process) stop_linked_server(servers[i]);
    }
  }

  ScratchDir scratch;
  LinkedServer servers[kServers] = {linked_server_at("127.0.0.1"), linked_server_at("127.0.0.2"),
                                    linked_server_at("127.0.0.3"), linked_server_at("127.0.0.4"),
                                    linked_server_at("127.0.0.5")};
};

TEST_F(LinkedChainLoginCollisionTest, ANameLoggingInOnTwoNeighboursAtOnceEndsWithOneAnswerOnEveryServer) {
  ASSERT_NO_FATAL_FAILURE(start_chain());
  auto sender = log_in_to(servers[4], "sender");
  ASSERT_FALSE(HasFailure()) << logs();
  std::vector<LoopbackFrameConnection*> observers;
  for (auto& server : servers) observers.push_back(server.observer.get());

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Several names at once, each one's two logins an independent race. Every connection opens
    // first, so that all the logins leave in the same instant; which of a name's two leaves first
    // changes from name to name and from round to round.
    std::vector<std::string> nicks;
    std::vector<std::unique_ptr<LoopbackFrameConnection>> on_b;
    std::vector<std::unique_ptr<LoopbackFrameConnection>> on_c;
    for (int n = 0; n < kNamesPerRound; ++n) {
      nicks.push_back("twin" + std::to_string(round) + "x" + std::to_string(n));
      on_b.push_back(std::make_unique<LoopbackFrameConnection>(servers[1].ip, servers[1].port()));
      on_c.push_back(std::make_unique<LoopbackFrameConnection>(servers[2].ip, servers[2].port()));
    }
    for (int n = 0; n < kNamesPerRound; ++n) {
      const bool b_first = (round + n) % 2 == 0;
      auto& first = b_first ? on_b[n] : on_c[n];
      auto& second = b_first ? on_c[n] : on_b[n];
      ASSERT_TRUE(first->send(2, client_login_payload(nicks[n])));
      ASSERT_TRUE(second->send(2, client_login_payload(nicks[n])));
    }
    for (int n = 0; n < kNamesPerRound; ++n) {
      // An acceptance, a refusal or an end: the settled view tells which session lives.
      (void)on_b[n]->next(login_answer_bound());
      (void)on_c[n]->next(login_answer_bound());
    }

    for (int n = 0; n < kNamesPerRound; ++n) {
      SCOPED_TRACE(nicks[n]);
      std::vector<NameClient> twins{{on_b[n].get(), 1}, {on_c[n].get(), 2}};
      ASSERT_NO_FATAL_FAILURE(expect_one_answer_for_name(observers, twins, nicks[n], *sender, "sender", kSettle,
                                                         kWait, [this] { return logs(); }));
    }

    on_b.clear();
    on_c.clear();
    for (const auto& nick : nicks) {
      for (auto& server : servers) {
        ASSERT_TRUE(whois_not_online_until(*server.observer, nick, kWait)) << server.ip << logs();
      }
    }
  }
}

}  // namespace linked_chain_login_collision_end_to_end
}  // namespace korvane::end_to_end

// A nickname held on both sides of a split chain: A (127.0.0.1) dials B (127.0.0.2) and B dials C
// (127.0.0.3). B is killed with SIGKILL, twin logs in on A and on C while they cannot see each
// other, and B is restarted: when both links are up again every server must give the same
// answer for twin (one holder, or nobody), and a message from a user on B reaches the holder or
// is refused in words. The name is taken on both sides, so by the rules of the initial exchange
// nobody keeps it. Several rounds on one chain, since which of B's two initial exchanges lands
// first varies from run to run; the first kill after a fresh start is the one most likely to go
// wrong.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/login_after_twin_login.hpp"
#include "linked/name_holders.hpp"

namespace korvane::end_to_end {
namespace linked_chain_split_collision_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr auto kWait = std::chrono::seconds(60);
// How long the three servers may take to settle on one answer once both links are up again.
constexpr auto kSettle = std::chrono::seconds(20);
const std::string kTwin = "twin";

class LinkedChainSplitCollisionTest : public LinkedChainFixture {
 protected:
  std::string logs() const { return all_stderr(); }

  // B gone at once, as a crash leaves it; A and C see their link to it end.
  void kill_b() {
    b.process->signal(SIGKILL);
    ASSERT_TRUE(b.process->finish_within(std::chrono::seconds(30)));
    b.observer.reset();
    for (LinkedServer* side : {&a, &c}) {
      ASSERT_TRUE(linked_notice_heard(*side, "Disconnected from 127.0.0.2.", kWait)) << side->ip << logs();
    }
  }

  // B back on its data root, done once A and C each list the other behind it again.
  void restart_b() {
    b.process.reset();
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    const auto lists = [this] { return link_list(a, kWait) + link_list(b, kWait) + link_list(c, kWait) + logs(); };
    ASSERT_TRUE(listed_until(a, c, kWait)) << lists();
    ASSERT_TRUE(listed_until(c, a, kWait)) << lists();
  }
};

TEST_F(LinkedChainSplitCollisionTest, ANameHeldOnBothSidesOfTheSplitEndsWithOneAnswerOnEveryServer) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(kill_b());
    // A name the collision of the round before ended may be refused as a duplicate for a moment,
    // until the other side's removal of it has arrived.
    bool refused = false;
    auto twin_a = log_in_once_free(a, kTwin, kWait, refused, [this] { return logs(); });
    auto twin_c = log_in_once_free(c, kTwin, kWait, refused, [this] { return logs(); });
    ASSERT_FALSE(HasFailure()) << logs();
    ASSERT_NO_FATAL_FAILURE(restart_b());

    // A user on B writes to twin: the holder reads it, or B says in words that twin is away.
    const std::string sender_name = "sender" + std::to_string(round);
    auto sender = log_in_to(b, sender_name);
    ASSERT_FALSE(HasFailure()) << logs();
    std::vector<NameClient> twins{{twin_a.get(), 0}, {twin_c.get(), 2}};
    ASSERT_NO_FATAL_FAILURE(expect_one_answer_for_name({a.observer.get(), b.observer.get(), c.observer.get()}, twins,
                                                       kTwin, *sender, sender_name, kSettle, kWait,
                                                       [this] { return logs(); }));

    // The next round starts with twin gone everywhere.
    twin_a.reset();
    twin_c.reset();
    sender.reset();
    for (LinkedServer* side : {&a, &b, &c}) {
      ASSERT_TRUE(whois_not_online_until(*side->observer, kTwin, kWait)) << side->ip << logs();
    }
  }
}

}  // namespace linked_chain_split_collision_end_to_end
}  // namespace korvane::end_to_end

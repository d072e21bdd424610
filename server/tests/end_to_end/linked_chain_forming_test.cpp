// Users who log in while a link of a chain is still forming, across three real servers on
// loopback: A (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data
// root. C is started once A-B stands, and users log in on C and on A from C's first moment on,
// through the initial exchange of B-C and past it. Every one of them reaches the far end of the
// chain: whois on A answers for each user of C, and whois on C for each user of A.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked_chain.hpp"
#include "linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_forming_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr auto kWait = std::chrono::seconds(60);
// Logins go on, a user on C and one on A each round, until A has heard of C (at most the cap,
// after which the test only waits for the link), then this many rounds more, so that they also
// fall into the time right after the link's commit.
constexpr int kRoundCap = 100;
constexpr int kRoundsAfterLinked = 6;

class LinkedChainFormingTest : public LinkedChainFixture {};

TEST_F(LinkedChainFormingTest, UsersWhoLogInWhileBAndCLinkReachTheOtherEnd) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, {}, {}, {}));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kChainWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));

  std::vector<std::unique_ptr<LoopbackFrameConnection>> held;
  std::vector<std::string> on_c;
  std::vector<std::string> on_a;
  const auto c_known_on_a = [](const LoopbackFrame& f) {
    return f.type == 404 && f.payload.find("Server 127.0.0.3 linked thru 127.0.0.2.") != std::string::npos;
  };
  const auto log_in_round = [&](int round) {
    on_c.push_back("cuser" + std::to_string(round));
    held.push_back(log_in_to(c, on_c.back()));
    on_a.push_back("auser" + std::to_string(round));
    held.push_back(log_in_to(a, on_a.back()));
  };
  int round = 0;
  bool linked = false;
  while (!linked && round < kRoundCap) {
    log_in_round(round++);
    ASSERT_FALSE(HasFailure()) << all_stderr();
    linked = a.observer->next_matching(c_known_on_a, std::chrono::milliseconds(10)).has_value();
  }
  if (!linked) linked = a.observer->next_matching(c_known_on_a, kChainWait).has_value();
  ASSERT_TRUE(linked) << "A never heard of C\n" << all_stderr();
  for (const int last = round + kRoundsAfterLinked; round < last;) log_in_round(round++);
  ASSERT_FALSE(HasFailure()) << all_stderr();

  // One bound for all the answers (each still gets a short one of its own, so that a lost user
  // late in the list is told apart from a slow start).
  const auto until = std::chrono::steady_clock::now() + kWait;
  const auto left = [&] {
    return std::max<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(),
                                                         std::chrono::seconds(2));
  };
  std::vector<std::string> missing_on_a;
  for (const std::string& nick : on_c) {
    if (!whois_until(*a.observer, nick, kWhoisOnlineType, left())) missing_on_a.push_back(nick);
  }
  std::vector<std::string> missing_on_c;
  for (const std::string& nick : on_a) {
    if (!whois_until(*c.observer, nick, kWhoisOnlineType, left())) missing_on_c.push_back(nick);
  }
  EXPECT_EQ(missing_on_a, std::vector<std::string>{}) << all_stderr();
  EXPECT_EQ(missing_on_c, std::vector<std::string>{}) << all_stderr();
}

}  // namespace linked_chain_forming_end_to_end
}  // namespace korvane::end_to_end

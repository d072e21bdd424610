// One name logged in on two servers of a chain of three real servers on loopback (A dials B, B
// dials C) in the same instant (A and B, or A and C two hops apart, where B sees both and sends a
// removal of its own), kept on neither, then logged in again on A at once: the new login is
// admitted (at most after a refusal as a duplicate while a removal of the two earlier ones is on
// its way) and stays logged in, shown on every server, reached by a message from A's partner. Round after round (KORVANE_RACE_ROUNDS), each under a name of its own.

#include <string>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/login_after_twin_login.hpp"

namespace korvane::end_to_end {
namespace linked_chain_login_after_twins_end_to_end {

using namespace test_helpers;

constexpr int kRounds = 12;

struct RacingPair {
  const char* name;
  std::size_t second;  // A's partner's place in the chain: 1 B, 2 C
};

class LinkedChainLoginAfterTwinsRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {};

TEST_P(LinkedChainLoginAfterTwinsRaceTest, ALoginRightAfterTwoAtOnceIsKept) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  LinkedServer* const chain[] = {&a, &b, &c};
  LinkedServer& second = *chain[GetParam().second];
  auto sender = log_in_to(second, "sender");
  ASSERT_FALSE(HasFailure()) << all_stderr();
  TwinLoginNetwork net{.first = &a,
                       .second = &second,
                       .observers = {a.observer.get(), b.observer.get(), c.observer.get()},
                       .first_at = 0,
                       .second_at = GetParam().second,
                       .sender = sender.get(),
                       .sender_name = "sender",
                       .logs = [this] { return all_stderr(); }};
  race_login_after_twin_logins(net, "again", kRounds);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainLoginAfterTwinsRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 1}, RacingPair{"TwoHops", 2}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_login_after_twins_end_to_end
}  // namespace korvane::end_to_end

// One name logged in on two servers of a chain of three real servers on loopback (A dials B, B
// dials C) in the same instant (A and B, or A and C two hops apart, where B sees both and sends a
// removal of its own), kept on neither, then logged in again on A at once: the new login is
// admitted (at most after a refusal as a duplicate while a removal of the two earlier ones is on
// its way) and stays logged in, shown on every server, reached by a message from A's partner.
// The rows with a third server log the name in there as soon as the pair is answered, before
// the pair has ended: on A at the chain's end behind the pair B-C, or on B between the pair A-C.
// Round after round (KORVANE_RACE_ROUNDS), each under a name of its own.

#include <optional>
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
  // Places in the chain: 0 A, 1 B, 2 C. Without a third server the login after the pair goes to
  // the first once the pair has ended; with one it goes there at once.
  std::size_t first;
  std::size_t second;
  std::optional<std::size_t> third;
};

class LinkedChainLoginAfterTwinsRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {};

TEST_P(LinkedChainLoginAfterTwinsRaceTest, ALoginRightAfterTwoAtOnceIsKept) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  LinkedServer* const chain[] = {&a, &b, &c};
  const RacingPair& pair = GetParam();
  LinkedServer& second = *chain[pair.second];
  auto sender = log_in_to(second, "sender");
  ASSERT_FALSE(HasFailure()) << all_stderr();
  TwinLoginNetwork net{.first = chain[pair.first],
                       .second = &second,
                       .observers = {a.observer.get(), b.observer.get(), c.observer.get()},
                       .first_at = pair.first,
                       .second_at = pair.second,
                       .sender = sender.get(),
                       .sender_name = "sender",
                       .logs = [this] { return all_stderr(); }};
  if (pair.third) {
    race_third_login_after_twin_logins(net, *chain[*pair.third], *pair.third, "third", kRounds);
  } else {
    race_login_after_twin_logins(net, "again", kRounds);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainLoginAfterTwinsRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1, std::nullopt},
                                           RacingPair{"TwoHops", 0, 2, std::nullopt},
                                           RacingPair{"ThirdAtTheEnd", 1, 2, 0}, RacingPair{"ThirdBetween", 0, 2, 1}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_login_after_twins_end_to_end
}  // namespace korvane::end_to_end

// Two topics set in the same instant by moderators on two servers of a chain of three real servers
// on loopback (A dials B, B dials C), next to each other (A and B) and two hops apart (A and C):
// every server ends with the same topic by itself, without a link forming again, and each member
// is last shown that topic, also the one whose own server first showed the other. Round after
// round (KORVANE_RACE_ROUNDS), so that each server's own change is the later one it hears.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/race_answers.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_topic_race_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::string_view kChannel = "#race";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;

struct RacingPair {
  const char* name;
  std::size_t first;  // places in the chain: 0 A, 1 B, 2 C
  std::size_t second;
};

class LinkedChainTopicRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_chain(store_chain_moderators, {}, {}));
  }

  void join(LoopbackFrameConnection& client) {
    ASSERT_TRUE(client.send(kJoinType, std::string(kChannel)));
    std::string read;
    const auto acknowledged = client.next_matching(
        [&](const LoopbackFrame& f) {
          read += " " + std::to_string(f.type) + " \"" + f.payload + "\"";
          return f.type == kJoinAckType;
        },
        kWait);
    ASSERT_TRUE(acknowledged) << "the join of " << kChannel << " was never acknowledged; read:" << read << "\n"
                              << all_stderr();
  }

  static std::optional<std::string> listed_topic(LinkedServer& server) {
    return test_helpers::listed_topic(server, kChannel);
  }

  // The topics the three servers list, asked again until they agree on one of `wanted` (a
  // round's own topics, not the one the last round left; any topic when none is given) or the
  // bound passes.
  std::vector<std::optional<std::string>> topics_once_agreed(const std::vector<std::string>& wanted = {}) {
    std::vector<std::optional<std::string>> topics;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      topics = {listed_topic(a), listed_topic(b), listed_topic(c)};
      const bool awaited = wanted.empty() || (topics[0] && std::ranges::find(wanted, *topics[0]) != wanted.end());
      if (awaited && topics[0] && topics[0] == topics[1] && topics[1] == topics[2]) break;
    }
    return topics;
  }
};

TEST_P(LinkedChainTopicRaceTest, TwoTopicsSetAtOnceEndTheSameEverywhere) {
  LinkedServer* const chain[] = {&a, &b, &c};
  const std::size_t third = 3 - GetParam().first - GetParam().second;
  auto first = log_in_to(*chain[GetParam().first], "modfirst", "mod-pass");
  auto second = log_in_to(*chain[GetParam().second], "modsecond", "mod-pass");
  auto member = log_in_to(*chain[third], "bea");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(join(*first));
  ASSERT_NO_FATAL_FAILURE(join(*second));
  // A user may join a channel but not create one: the member joins once its server knows the
  // channel the moderators made.
  bool known = false;
  for (const auto until = Clock::now() + kWait; !known && Clock::now() < until;) {
    known = listed_topic(*chain[third]).has_value();
  }
  ASSERT_TRUE(known) << chain[third]->ip << " never listed " << kChannel << "\n" << all_stderr();
  ASSERT_NO_FATAL_FAILURE(join(*member));

  const int rounds = race_rounds(kRounds);
  int kept_first = 0;  // rounds whose first server's topic stood, for the printed figures
  for (int round = 0; round < rounds; ++round) {
    const std::string from_first = "from-first-" + std::to_string(round);
    const std::string from_second = "from-second-" + std::to_string(round);
    // Each server sends first every other round.
    const auto set_first = [&] { return first->send(kTopicType, std::string(kChannel) + " " + from_first); };
    const auto set_second = [&] { return second->send(kTopicType, std::string(kChannel) + " " + from_second); };
    ASSERT_TRUE(round % 2 == 0 ? set_first() && set_second() : set_second() && set_first());

    const auto topics = topics_once_agreed({from_first, from_second});
    ASSERT_TRUE(topics[0] && topics[0] == topics[1] && topics[1] == topics[2])
        << "round " << round << ": A " << topics[0].value_or("(none)") << ", B " << topics[1].value_or("(none)")
        << ", C " << topics[2].value_or("(none)") << "\n" << all_stderr();
    const std::string winner = *topics[0];
    ASSERT_TRUE(winner == from_first || winner == from_second) << winner;
    if (winner == from_first) ++kept_first;

    // Every member is shown the winning topic, after the losing one where it was shown that.
    const std::string shown = std::string(kChannel) + " " + winner;
    for (auto* client : {first.get(), second.get(), member.get()}) {
      EXPECT_TRUE(client->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kTopicType && f.payload == shown; }, kWait))
          << "round " << round << ": a member was never shown " << winner << "\n" << all_stderr();
    }
  }
  std::printf("topic race: %d rounds agreed, the first server's topic kept in %d\n", rounds, kept_first);
  // Still the same everywhere once every change has been heard.
  const auto settled = topics_once_agreed();
  EXPECT_TRUE(settled[0] && settled[0] == settled[1] && settled[1] == settled[2]) << all_stderr();
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainTopicRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_topic_race_end_to_end
}  // namespace korvane::end_to_end

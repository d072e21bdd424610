// One name registered at the same instant by the operators of two servers of a chain of three
// real servers (A dials B, B dials C), with two passwords: next to each other (A and B) and two
// hops apart (A and C). The earlier registration stands on every server: its password logs in
// everywhere and the other nowhere, without a link forming again; its operator is told it is
// stored, and the other operator that its registration was refused, never that it was stored.
// Round after round (KORVANE_RACE_ROUNDS), each with a name of its own, on the same chain.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/race_answers.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_registration_race_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kRegisterType = 10200;
constexpr auto kWait = std::chrono::seconds(60);

enum class Told { stored, refused };

struct RacingPair {
  const char* name;
  std::size_t first;  // places in the chain: 0 A, 1 B, 2 C
  std::size_t second;
};

class LinkedChainRegistrationRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  // What the registering operator is told first: that the account is stored, or refused.
  static std::optional<Told> told(LinkedServer& server, const std::string& nick) {
    const auto notice = registration_told(server, nick, kWait);
    if (!notice) return std::nullopt;
    return notice->find(registration_stored_notice(nick)) != std::string::npos ? Told::stored : Told::refused;
  }
};

TEST_P(LinkedChainRegistrationRaceTest, TheEarlierRegistrationStandsOnEveryServerAndTheOtherIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  LinkedServer* const chain[] = {&a, &b, &c};
  LinkedServer& first = *chain[GetParam().first];
  LinkedServer& second = *chain[GetParam().second];
  const int rounds = race_rounds(1);
  int kept_first = 0;  // rounds whose first server's registration stood, for the printed figures
  for (int round = 0; round < rounds; ++round) {
    const std::string nick = "zed" + std::to_string(round);
    // Each server sends first every other round.
    const auto register_first = [&] { return first.observer->send(kRegisterType, nick + " first-secret nomail 1"); };
    const auto register_second = [&] { return second.observer->send(kRegisterType, nick + " second-secret nomail 1"); };
    ASSERT_TRUE(round % 2 == 0 ? register_first() && register_second() : register_second() && register_first());

    const auto first_told = told(first, nick);
    const auto second_told = told(second, nick);
    ASSERT_TRUE(first_told && second_told) << "round " << round << "\n" << all_stderr();
    ASSERT_NE(*first_told, *second_told) << "round " << round << ": both operators were told the same\n"
                                         << all_stderr();
    if (*first_told == Told::stored) ++kept_first;
    const std::string_view standing = *first_told == Told::stored ? "first-secret" : "second-secret";
    const std::string_view refused = *first_told == Told::stored ? "second-secret" : "first-secret";
    for (const LinkedServer* server : {&a, &b, &c}) {
      EXPECT_TRUE(login_answered_within(*server, nick, standing, kLoginAckType, kWait))
          << "round " << round << ": " << server->ip << " refuses the password that stands\n" << all_stderr();
      EXPECT_TRUE(login_answered_within(*server, nick, refused, kLoginErrorType, kWait))
          << "round " << round << ": " << server->ip << " takes the refused password\n" << all_stderr();
    }
    if (HasFailure()) return;
  }
  std::printf("registration race: %d rounds agreed, the first server's registration kept in %d\n", rounds, kept_first);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainRegistrationRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_registration_race_end_to_end
}  // namespace korvane::end_to_end

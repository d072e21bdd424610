// A ban and an unban of one name made in the same instant by operators of two servers of a chain
// of three real servers on loopback (A dials B, B dials C), next to each other (A and B) and two
// hops apart (A and C): every server ends with the same answer, banned or not, by itself, without
// a link forming again, and the operators of the server whose change was undone read so. Round
// after round (KORVANE_RACE_ROUNDS), each server banning every other round.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/chain_operator_races.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_ban_race_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kBanAddType = 612;
constexpr std::uint16_t kBanRemoveType = 614;
constexpr std::uint16_t kBanListType = 615;
constexpr std::uint16_t kBanListEntryType = 616;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWallopType = 627;
constexpr std::string_view kTarget = "mallory";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;

class LinkedChainBanRaceTest : public ChainOperatorRaceTest {
 protected:
  // Whether the server's ban list names the target; none when the list never ended.
  static std::optional<bool> lists_ban(LinkedServer& server) {
    if (!server.observer->send(kBanListType, "")) return std::nullopt;
    const auto frames = server.observer->frames_until(kBanListType, std::chrono::seconds(10));
    if (!frames) return std::nullopt;
    return std::ranges::any_of(*frames, [](const LoopbackFrame& f) {
      return f.type == kBanListEntryType &&
             (f.payload.starts_with(std::string(kTarget) + " ") || f.payload.starts_with(std::string(kTarget) + "!"));
    });
  }

  // The three answers, asked again until they agree (on `wanted` when given) or the bound passes.
  std::vector<std::optional<bool>> bans_once_agreed(std::optional<bool> wanted = std::nullopt) {
    std::vector<std::optional<bool>> listed;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      listed = {lists_ban(a), lists_ban(b), lists_ban(c)};
      const bool awaited = !wanted || listed[0] == wanted;
      if (awaited && listed[0] && listed[0] == listed[1] && listed[1] == listed[2]) break;
    }
    return listed;
  }

  // Every server's observer hears the wallop `text` the racing operator sends behind its change:
  // that change has reached them all.
  void heard_everywhere(LoopbackFrameConnection& racer, const std::string& name, const std::string& text) {
    ASSERT_TRUE(racer.send(kWallopType, text));
    const std::string heard = name + " " + text;
    for (LinkedServer* server : {&a, &b, &c}) {
      ASSERT_TRUE(server->observer->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kWallopType && f.payload == heard; }, kWait))
          << server->ip << " never heard " << heard << "\n" << all_stderr();
    }
  }

  static std::string shown(const std::vector<std::optional<bool>>& listed) {
    std::string text;
    for (const auto& answer : listed) text += answer ? (*answer ? " banned" : " free") : " (no answer)";
    return text;
  }
};

TEST_P(LinkedChainBanRaceTest, ABanAndAnUnbanMadeAtOnceEndTheSameEverywhere) {
  auto on_first = log_in_first();
  auto on_second = log_in_second();
  ASSERT_NO_FATAL_FAILURE(until_operators_known());
  ASSERT_FALSE(HasFailure());
  const int rounds = race_rounds(kRounds);
  int stayed_banned = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each server bans every other round, and each sends first every other round.
    LoopbackFrameConnection& banner = round % 2 == 0 ? *on_first : *on_second;
    LoopbackFrameConnection& lifter = round % 2 == 0 ? *on_second : *on_first;
    const auto ban = [&] { return banner.send(kBanAddType, std::string(kTarget) + " race-" + std::to_string(round)); };
    const auto lift = [&] { return lifter.send(kBanRemoveType, std::string(kTarget)); };
    ASSERT_TRUE((round / 2) % 2 == 0 ? ban() && lift() : lift() && ban());
    ASSERT_NO_FATAL_FAILURE(heard_everywhere(banner, round % 2 == 0 ? "opfirst" : "opsecond", "ban sent " + std::to_string(round)));
    ASSERT_NO_FATAL_FAILURE(heard_everywhere(lifter, round % 2 == 0 ? "opsecond" : "opfirst", "unban sent " + std::to_string(round)));

    const auto listed = bans_once_agreed();
    ASSERT_TRUE(listed[0] && listed[0] == listed[1] && listed[1] == listed[2])
        << "round " << round << ":" << shown(listed) << "\n" << all_stderr();
    // The operators of the server whose change was undone are told: of the unban when the ban
    // stood, of the ban when it did not. (A change made after the other was heard takes an
    // order past it and stands, so the one that lost was always undone where it was made.)
    LoopbackFrameConnection& undone = *listed[0] ? lifter : banner;
    const std::string lost = std::string(*listed[0] ? "The unban of" : "The ban of") + " \"" + std::string(kTarget) +
                             "\" made on this server was undone: ";
    std::string read;
    EXPECT_TRUE(undone.next_matching(
        [&](const LoopbackFrame& f) {
          read += " " + std::to_string(f.type) + " \"" + f.payload + "\"";
          return f.type == kNoticeType && f.payload.starts_with(lost);
        },
        kWait))
        << "round " << round << ": the operator whose change lost was never told; read:" << read << "\n"
        << all_stderr();
    if (*listed[0]) {
      ++stayed_banned;
      // The next round starts from no ban.
      ASSERT_TRUE(banner.send(kBanRemoveType, std::string(kTarget)));
      const auto cleared = bans_once_agreed(false);
      ASSERT_TRUE(cleared[0] == false && cleared[1] == false && cleared[2] == false)
          << "round " << round << " cleared:" << shown(cleared) << "\n" << all_stderr();
    }
  }
  std::printf("ban race: %d rounds agreed, the ban stood in %d\n", rounds, stayed_banned);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainBanRaceTest,
                         ::testing::Values(kAdjacentPair, kTwoHopsPair), racing_pair_name);

}  // namespace linked_chain_ban_race_end_to_end
}  // namespace korvane::end_to_end

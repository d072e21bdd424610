// A muzzle and an unmuzzle of one user made in the same instant by operators of two servers of a
// chain of three real servers on loopback (A dials B, B dials C), next to each other (A and B)
// and two hops apart (A and C), the user on the third: one operator muzzles bob while the other
// muzzles and at once unmuzzles him, before either hears the other. Every server ends with the
// same answer, muzzled or not, by itself, without a link forming again, and the operators of the
// server whose change was undone read so. Round after round (KORVANE_RACE_ROUNDS), each server
// in either part every other round.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/chain_operator_races.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_muzzle_race_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kMuzzleType = 622;
constexpr std::uint16_t kUnmuzzleType = 623;
constexpr std::uint16_t kWallopType = 627;
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;
constexpr std::string_view kMuzzled = "bob was muzzled by ";
constexpr std::string_view kUnmuzzled = "bob was unmuzzled by ";

class LinkedChainMuzzleRaceTest : public ChainOperatorRaceTest {
 protected:
  // What the server's observer was last told of bob's muzzle before both markers came (none:
  // nothing this round); false when a marker never came.
  std::optional<std::optional<bool>> told_until_markers(LinkedServer& server, const std::vector<std::string>& markers) {
    std::optional<bool> last;
    std::set<std::string> left(markers.begin(), markers.end());
    while (!left.empty()) {
      const auto frame = server.observer->next_matching(
          [&](const LoopbackFrame& f) {
            if (f.type == kNoticeType) return f.payload.starts_with(kMuzzled) || f.payload.starts_with(kUnmuzzled);
            return f.type == kWallopType && left.contains(f.payload.substr(f.payload.find(' ') + 1));
          },
          kWait);
      if (!frame) return std::nullopt;
      if (frame->type == kWallopType) {
        left.erase(frame->payload.substr(frame->payload.find(' ') + 1));
      } else {
        last = frame->payload.starts_with(kMuzzled);
      }
    }
    return last;
  }
};

TEST_P(LinkedChainMuzzleRaceTest, AMuzzleAndAnUnmuzzleMadeAtOnceEndTheSameEverywhere) {
  LinkedServer* const chain[] = {&a, &b, &c};
  auto on_first = log_in_first();
  auto on_second = log_in_second();
  ASSERT_NO_FATAL_FAILURE(until_operators_known());
  auto bob = log_in_to(third_server(), "bob");
  ASSERT_FALSE(HasFailure());
  // bob is known everywhere before the first muzzle: his login reached both operators' servers.
  for (LoopbackFrameConnection* op : {on_first.get(), on_second.get()}) {
    bool seen = false;
    for (const auto until = std::chrono::steady_clock::now() + kWait; !seen && std::chrono::steady_clock::now() < until;) {
      ASSERT_TRUE(op->send(603, "bob"));
      seen = op->next_matching([](const LoopbackFrame& f) { return (f.type == 604 || f.type == 605) && f.payload.starts_with("bob "); },
                               std::chrono::seconds(10))
                 .value_or(LoopbackFrame{}).type == 604;
    }
    ASSERT_TRUE(seen) << all_stderr();
  }

  const int rounds = race_rounds(kRounds);
  int stayed_muzzled = 0;
  for (int round = 0; round < rounds; ++round) {
    // One muzzles; the other muzzles and unmuzzles at once: each server in either part every
    // other round, and each sends first every other round.
    const bool swap = round % 2 == 1;
    LoopbackFrameConnection& muzzler = swap ? *on_second : *on_first;
    LoopbackFrameConnection& flipper = swap ? *on_first : *on_second;
    const auto muzzle = [&] { return muzzler.send(kMuzzleType, "bob race " + std::to_string(round)); };
    const auto flip = [&] { return flipper.send(kMuzzleType, "bob flip") && flipper.send(kUnmuzzleType, "bob"); };
    ASSERT_TRUE((round / 2) % 2 == 0 ? muzzle() && flip() : flip() && muzzle());
    const std::vector<std::string> markers{"muzzle sent " + std::to_string(round), "flip sent " + std::to_string(round)};
    ASSERT_TRUE(muzzler.send(kWallopType, markers[0]) && flipper.send(kWallopType, markers[1]));

    std::vector<bool> ends;
    std::vector<bool> changed;  // the server's observer read a muzzle notice this round
    for (LinkedServer* server : chain) {
      const auto told = told_until_markers(*server, markers);
      ASSERT_TRUE(told) << "round " << round << ": " << server->ip << " never heard both markers\n" << all_stderr();
      ends.push_back(told->value_or(false));
      changed.push_back(told->has_value());
    }
    // Both changes were made where they were sent; a server may still be applying the other's.
    // Once they agree, they agree on the outcome.
    const auto agreed = [&] { return ends[0] == ends[1] && ends[1] == ends[2]; };
    for (const auto until = std::chrono::steady_clock::now() + kWait; !agreed() && std::chrono::steady_clock::now() < until;) {
      for (std::size_t at = 0; at < 3; ++at) {
        const auto more = chain[at]->observer->next_matching(
            [](const LoopbackFrame& f) {
              return f.type == kNoticeType && (f.payload.starts_with(kMuzzled) || f.payload.starts_with(kUnmuzzled));
            },
            std::chrono::milliseconds(200));
        if (more) {
          ends[at] = more->payload.starts_with(kMuzzled);
          changed[at] = true;
        }
      }
    }
    std::string shown;
    for (std::size_t at = 0; at < 3; ++at) shown += " " + chain[at]->ip + (ends[at] ? " muzzled" : " free");
    ASSERT_TRUE(agreed()) << "round " << round << ":" << shown << "\n" << all_stderr();
    // bob's own server tells him last what stands, once it changed him this round: an unmuzzle
    // that reached it before the muzzle it outranks found bob free and left him as he was.
    const std::size_t bobs = &third_server() == &a ? 0 : &third_server() == &b ? 1 : 2;
    const std::string to_bob = ends[0] ? "You were muzzled" : "You were unmuzzled.";
    EXPECT_TRUE(!changed[bobs] ||
                bob->next_matching([&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.starts_with(to_bob); },
                                   kWait))
        << "round " << round << "\n" << all_stderr();
    // The operators of the server whose change was undone are told: the muzzler's when bob went
    // free, the other's unmuzzle when he stayed muzzled. A muzzle made after the other's reached
    // its server changed nothing to undo: its operator was answered that bob is muzzled already.
    LoopbackFrameConnection& undone = ends[0] ? flipper : muzzler;
    const std::string lost = std::string(ends[0] ? "The unmuzzle of" : "The muzzle of") + " \"bob\" made on this server was undone: ";
    EXPECT_TRUE(undone.next_matching(
        [&](const LoopbackFrame& f) {
          return f.type == kNoticeType && (f.payload.starts_with(lost) || (!ends[0] && f.payload == "Already muzzled"));
        },
        kWait))
        << "round " << round << ": the operator whose change lost was never told\n" << all_stderr();
    if (ends[0]) {
      ++stayed_muzzled;
      // The next round starts from bob free.
      ASSERT_TRUE(muzzler.send(kUnmuzzleType, "bob"));
      const std::string cleared = "cleared " + std::to_string(round);
      ASSERT_TRUE(muzzler.send(kWallopType, cleared));
      for (LinkedServer* server : chain) {
        const auto told = told_until_markers(*server, {cleared});
        ASSERT_TRUE(told && *told == false) << "round " << round << ": " << server->ip << " kept bob muzzled\n"
                                            << all_stderr();
      }
    }
  }
  std::printf("muzzle race: %d rounds agreed, bob stayed muzzled in %d\n", rounds, stayed_muzzled);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainMuzzleRaceTest,
                         ::testing::Values(kAdjacentPair, kTwoHopsPair), racing_pair_name);

}  // namespace linked_chain_muzzle_race_end_to_end
}  // namespace korvane::end_to_end

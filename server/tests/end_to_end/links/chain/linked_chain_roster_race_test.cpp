// A channel's operators, voices and bans changed in the same instant by moderators on two servers
// of a chain of three real servers on loopback (A dials B, B dials C), next to each other (A and
// B) and two hops apart (A and C). Each race pairs a command that names a user or a ban the other
// one changes as well (a ban taken back at once among them): every server ends with the same
// lists by itself, round after round (KORVANE_RACE_ROUNDS), each server sending first every other
// round, and what only one side changed stands everywhere.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/chain_race_fixture.hpp"
#include "linked/console_channel_row.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_roster_race_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kBanType = 422;
constexpr std::uint16_t kUnbanType = 423;
constexpr std::uint16_t kBanClearType = 424;
constexpr std::uint16_t kModeType = 10209;
constexpr std::uint16_t kOpType = 10204;
constexpr std::uint16_t kDeopType = 10205;
constexpr std::uint16_t kVoiceType = 10211;
constexpr std::uint16_t kDevoiceType = 10212;
constexpr std::string_view kChannel = "#roster";
constexpr int kRounds = 4;

// What one server's console lists of the channel: the three lists (sorted, in lower case), the
// topic and whether it is moderated.
struct Roster {
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::vector<std::string> bans;
  std::string topic;
  bool moderated = false;
  friend bool operator==(const Roster&, const Roster&) = default;
};

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& entry : list) text += (text.empty() ? "" : ",") + entry;
  return text;
}

// One side's commands of a round: each a message type and its arguments after the channel.
using Commands = std::vector<std::pair<std::uint16_t, std::string>>;

class LinkedChainRosterRaceTest : public ChainRaceFixture<Roster> {
 protected:
  LinkedChainRosterRaceTest() : ChainRaceFixture<Roster>(kChannel) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_racing());
    // A server with no member may not be told the welcome topic the channel started with, and the
    // views compare topics too: the three servers first take one topic.
    ASSERT_NO_FATAL_FAILURE(settle("start"));
    // Voices count only in a moderated channel.
    ASSERT_TRUE(first->send(kModeType, std::string(kChannel) + " +m"));
    const auto moderated = views_once([](const auto& r) {
      return std::ranges::all_of(r, [](const auto& one) { return one->moderated; });
    });
    ASSERT_TRUE(all_agree(moderated) && moderated[0]->moderated) << all_shown(moderated) << "\n" << all_stderr();
  }

  std::optional<Roster> view_of(LinkedServer& server) override {
    auto row = console_channel_row(admin_port_of(server), admin_session(server), kChannel);
    if (!row) return std::nullopt;
    return Roster{std::move(row->operators), std::move(row->voices), std::move(row->bans), std::move(row->topic),
                  row->moderated};
  }

  std::string shown(const std::optional<Roster>& roster) const override {
    if (!roster) return "(none)";
    return "operators [" + joined(roster->operators) + "] voices [" + joined(roster->voices) + "] bans [" +
           joined(roster->bans) + "] topic " + roster->topic;
  }

  static bool send_all(LoopbackFrameConnection& client, const Commands& commands) {
    return std::ranges::all_of(commands, [&](const auto& command) {
      return client.send(command.first,
                         command.second.empty() ? std::string(kChannel) : std::string(kChannel) + " " + command.second);
    });
  }

  // Each round: `prepare` (sent by the first moderator, then settled) brings the lists to the
  // round's start; then both sides' commands go in the same instant (each side first every other
  // round); once settled, every server must show the same lists and `check` must hold for them.
  void race(const std::string& what, const std::function<Commands(const Roster&)>& prepare, const Commands& from_first,
            const Commands& from_second, const std::function<void(const Roster&)>& check) {
    const int rounds = race_rounds(kRounds);
    for (int round = 0; round < rounds; ++round) {
      const auto before = views_once(all_agree);
      ASSERT_TRUE(all_agree(before)) << what << " round " << round << ": " << all_shown(before);
      const Commands preparing = prepare(*before[0]);
      if (!preparing.empty()) {
        ASSERT_TRUE(send_all(*first, preparing));
        ASSERT_NO_FATAL_FAILURE(settle(what + "-prepared-" + std::to_string(round)));
      }
      ASSERT_TRUE(round % 2 == 0 ? send_all(*first, from_first) && send_all(*second, from_second)
                                 : send_all(*second, from_second) && send_all(*first, from_first));
      ASSERT_NO_FATAL_FAILURE(settle(what + "-" + std::to_string(round)));
      const auto after = views_once(all_agree);
      ASSERT_TRUE(all_agree(after)) << what << " round " << round << ": " << all_shown(after) << "\n"
                                    << all_stderr();
      check(*after[0]);
      if (HasFailure()) return;
    }
    std::printf("%s race: %d rounds agreed\n", what.c_str(), rounds);
  }
};

// From opone an operator and optwo not: the first gives both operator status (changing only
// optwo's), the second takes opone's. opone ends the same everywhere; optwo is an operator.
TEST_P(LinkedChainRosterRaceTest, OperatorChangesNamingOneUserEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (!holds(now.operators, "opone")) commands.emplace_back(kOpType, "opone");
    if (holds(now.operators, "optwo")) commands.emplace_back(kDeopType, "optwo");
    return commands;
  };
  race("operators", prepare, {{kOpType, "opone optwo"}}, {{kDeopType, "opone"}},
       [](const Roster& after) { EXPECT_TRUE(holds(after.operators, "optwo")) << joined(after.operators); });
}

// From vone voiced and vtwo not: the first takes vone's voice, the second gives a voice to both
// (changing only vtwo's). vone ends the same everywhere; vtwo has a voice.
TEST_P(LinkedChainRosterRaceTest, VoiceChangesNamingOneUserEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (!holds(now.voices, "vone")) commands.emplace_back(kVoiceType, "vone");
    if (holds(now.voices, "vtwo")) commands.emplace_back(kDevoiceType, "vtwo");
    return commands;
  };
  race("voices", prepare, {{kDevoiceType, "vone"}}, {{kVoiceType, "vone vtwo"}},
       [](const Roster& after) { EXPECT_TRUE(holds(after.voices, "vtwo")) << joined(after.voices); });
}

// From one ban (bone, kept as "bone!*"): the first bans btwo, the second clears every ban. bone is gone
// everywhere, btwo ends the same everywhere.
TEST_P(LinkedChainRosterRaceTest, BanAndClearOfTheBansEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (!now.bans.empty()) commands.emplace_back(kBanClearType, "");
    commands.emplace_back(kBanType, "bone");
    return commands;
  };
  race("bans", prepare, {{kBanType, "btwo"}}, {{kBanClearType, ""}},
       [](const Roster& after) { EXPECT_FALSE(holds(after.bans, "bone!*")) << joined(after.bans); });
}

// From no ban of bthree: the first bans it and takes the ban back at once, the second bans it.
// bthree ends the same everywhere: the removal keeps its order on every server, as the ban does.
TEST_P(LinkedChainRosterRaceTest, ABanAndItsRemovalAgainstABanEndTheSameEverywhere) {
  const auto prepare = [](const Roster& now) {
    Commands commands;
    if (holds(now.bans, "bthree!*")) commands.emplace_back(kUnbanType, "bthree");
    return commands;
  };
  race("ban and removal", prepare, {{kBanType, "bthree"}, {kUnbanType, "bthree"}}, {{kBanType, "bthree"}},
       [](const Roster&) {});
}

// A ban and a voice that the other server's moderator changes reach this server with their
// order, and may undo a change made here at the same time: the moderator here, a channel operator
// by level, is told of each as of a change made on its own server.
TEST_P(LinkedChainRosterRaceTest, AnOrderedChangeFromAnotherServerIsToldToTheOperatorsHere) {
  const struct {
    std::uint16_t type;
    const char* arguments;
    const char* told;
  } changes[] = {
      {kBanType, "bnotice", "modsecond banned bnotice!* on #roster"},
      {kVoiceType, "vnotice", "modsecond gave vnotice permission to speak on this channel."},
      {kDevoiceType, "vnotice", "modsecond unvoiced vnotice in this channel."},
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(second->send(change.type, std::string(kChannel) + " " + change.arguments));
    const auto told = first->next_matching(
        [&](const LoopbackFrame& f) { return f.payload.find(change.told) != std::string::npos; }, kRaceWait);
    EXPECT_TRUE(told) << "not told \"" << change.told << "\"\n" << all_stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainRosterRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         racing_pair_name);

}  // namespace linked_chain_roster_race_end_to_end
}  // namespace korvane::end_to_end

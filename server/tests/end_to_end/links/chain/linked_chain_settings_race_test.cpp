// A channel's modes, member limit and level changed in the same instant by moderators on two
// servers of a chain of three real servers on loopback (A dials B, B dials C), next to each other
// (A and B) and two hops apart (A and C). Every server ends with the same value by itself, round
// after round (KORVANE_RACE_ROUNDS), each server sending first every other round; of the modes,
// each letter is decided on its own, so a letter only one side changed stands whichever side's
// word of a shared letter wins.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/chain_race_fixture.hpp"
#include "linked/channel_mode_topic.hpp"
#include "linked/console_channel_row.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_settings_race_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kSetLevelType = 823;
constexpr std::uint16_t kSetLimitType = 826;
constexpr std::uint16_t kModeType = 10209;
constexpr std::string_view kChannel = "#race";
constexpr int kRounds = 4;

// What one server shows of the channel: its mode words, level, member limit and topic.
struct ChannelState {
  std::string modes;
  std::string level;
  std::string limit;
  std::string topic;
  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

class LinkedChainSettingsRaceTest : public ChainRaceFixture<ChannelState> {
 protected:
  LinkedChainSettingsRaceTest() : ChainRaceFixture<ChannelState>(kChannel) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_racing());
    // A server with no member may not be told the welcome topic the channel started with: every
    // round compares the three servers, so they start from one topic.
    ASSERT_NO_FATAL_FAILURE(settle("start"));
  }

  std::string shown(const std::optional<ChannelState>& state) const override {
    if (!state) return "(none)";
    return "modes [" + state->modes + "] level " + state->level + " limit " + state->limit + " topic " + state->topic;
  }

  // The channel as the server shows it: the mode summary and the channel list its observer asks
  // for, then the limit and level of its row in the admin API's channel list; none when any of
  // them is missing.
  std::optional<ChannelState> view_of(LinkedServer& server) override {
    auto shown = shown_modes_and_topic(*server.observer, kChannel);
    if (!shown) return std::nullopt;
    ChannelState state;
    state.modes = std::move(shown->modes);
    state.topic = std::move(shown->topic);
    // The channel's row in the console's channel list: its capacity and required level.
    auto row = console_channel_row(admin_port_of(server), admin_session(server), kChannel);
    if (!row) return std::nullopt;
    state.limit = std::move(row->capacity);
    state.level = std::move(row->required_level);
    return state;
  }

  // Each round sends the first moderator's command and the second's in the same instant (each
  // sending first every other round), then settles and asks that every server shows the same
  // and that `check` holds for what they show.
  void race(const std::string& what,
            const std::function<std::pair<std::string, std::string>(const ChannelState&)>& commands,
            std::uint16_t type, const std::function<void(const ChannelState&, const ChannelState&)>& check) {
    const int rounds = race_rounds(kRounds);
    for (int round = 0; round < rounds; ++round) {
      const auto before = views_once(all_agree);
      ASSERT_TRUE(all_agree(before)) << what << " round " << round << ": " << all_shown(before);
      const auto [from_first, from_second] = commands(*before[0]);
      const auto send_first = [&] { return first->send(type, std::string(kChannel) + " " + from_first); };
      const auto send_second = [&] { return second->send(type, std::string(kChannel) + " " + from_second); };
      ASSERT_TRUE(round % 2 == 0 ? send_first() && send_second() : send_second() && send_first());
      ASSERT_NO_FATAL_FAILURE(settle(what + "-" + std::to_string(round)));
      const auto after = views_once(all_agree);
      ASSERT_TRUE(all_agree(after)) << what << " round " << round << " (first " << from_first << ", second "
                                    << from_second << "): " << all_shown(after) << "\n" << all_stderr();
      check(*before[0], *after[0]);
      if (HasFailure()) return;
    }
    std::printf("%s race: %d rounds agreed\n", what.c_str(), rounds);
  }
};

bool has_mode(const ChannelState& state, std::string_view word) {
  return (" " + state.modes + " ").find(" +" + std::string(word) + " ") != std::string::npos;
}

// The first sets or clears MODERATED and flips PRIVATE; the second clears or sets MODERATED (the
// opposite) and flips TOPIC. MODERATED ends the same everywhere, PRIVATE and TOPIC both flip.
TEST_P(LinkedChainSettingsRaceTest, ModeWordsOfOneLetterEndTheSameAndOfOthersBothStand) {
  const auto commands = [](const ChannelState& now) {
    const bool moderated = has_mode(now, "MODERATED");
    const std::string to_first = std::string(moderated ? "-m" : "+m") + (has_mode(now, "PRIVATE") ? " -p" : " +p");
    const std::string to_second = std::string(moderated ? "+m" : "-m") + (has_mode(now, "TOPIC") ? " -t" : " +t");
    return std::pair{to_first, to_second};
  };
  const auto check = [](const ChannelState& before, const ChannelState& after) {
    EXPECT_NE(has_mode(before, "PRIVATE"), has_mode(after, "PRIVATE")) << before.modes << " -> " << after.modes;
    EXPECT_NE(has_mode(before, "TOPIC"), has_mode(after, "TOPIC")) << before.modes << " -> " << after.modes;
  };
  race("modes", commands, kModeType, check);
}

// Two limits, each unlike the one the channel has: one of them ends everywhere.
TEST_P(LinkedChainSettingsRaceTest, TwoLimitsSetAtOnceEndTheSameEverywhere) {
  int next = 20;
  const auto commands = [&](const ChannelState&) {
    next += 2;
    return std::pair{std::to_string(next), std::to_string(next + 1)};
  };
  const auto check = [&](const ChannelState&, const ChannelState& after) {
    EXPECT_TRUE(after.limit == std::to_string(next) || after.limit == std::to_string(next + 1)) << after.limit;
  };
  race("limit", commands, kSetLimitType, check);
}

// Two levels, each unlike the one the channel has (of User, Leech and Moderator): one of them ends
// everywhere.
TEST_P(LinkedChainSettingsRaceTest, TwoLevelsSetAtOnceEndTheSameEverywhere) {
  std::pair<std::string, std::string> sent;
  const auto commands = [&](const ChannelState& now) {
    std::vector<std::string> others;
    for (const char* level : {"leech", "user", "moderator"}) {
      if (now.level != level) others.emplace_back(level);
    }
    sent = {others[0], others[1]};
    return sent;
  };
  const auto check = [&](const ChannelState&, const ChannelState& after) {
    EXPECT_TRUE(after.level == sent.first || after.level == sent.second) << after.level;
  };
  race("level", commands, kSetLevelType, check);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainSettingsRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         racing_pair_name);

}  // namespace linked_chain_settings_race_end_to_end
}  // namespace korvane::end_to_end

#pragma once
// The network checker's race mode: the ordinary steps mixed with actions fired in the same
// instant, without waiting for each other's effect, as users fire them: private messages with
// logins, one name logged in or registered on two servers at once, joins from every server, a
// download as the file is shared, an offline message read while a server holding its copy is
// down, a change made on two linked servers (adjacent, or two hops apart) at once, changes made
// on both sides of a split before it heals (races/heal_races.hpp).
// Each action is a file of its own under races/ that says what it fires and what it then
// checks, and a row of its kind's table (message_races.hpp, user_races.hpp, channel_races.hpp).
// Besides the ordinary invariants, every raced private message is answered exactly once
// (delivered, or refused to its sender in words, a 404 or MsgServ's "Message stored.", never
// both and never neither), after a race every server shows one holder per name within a few
// seconds, and a change made on two servers at once ends with every server holding the same
// outcome, by itself, without a link forming again; after a heal, every server shows the newest
// value of each state the kinds chosen in races/heal_checks.hpp name.

#include <random>
#include <span>
#include <variant>

#include "linked/network_checker.hpp"
#include "linked/races/channel_races.hpp"
#include "linked/races/heal_races.hpp"
#include "linked/races/message_races.hpp"
#include "linked/races/racing_network_checker.hpp"
#include "linked/races/user_races.hpp"

namespace korvane::test_helpers {

using RaceModeStep = std::variant<NetworkStep, const RaceAction*>;

// The ordinary steps of race mode with their weights, 50 together; the race actions' rows weigh
// the rest of the draw.
struct OrdinaryRaceModeStep {
  NetworkStep step;
  int weight;
};
inline constexpr OrdinaryRaceModeStep kOrdinaryRaceModeSteps[] = {
    {NetworkStep::log_in, 14},
    {NetworkStep::log_out, 7},
    {NetworkStep::message, 6},
    {NetworkStep::offline_message, 4},
    {NetworkStep::channel, 4},
    {NetworkStep::registration, 2},
    {NetworkStep::share_change, 4},
    {NetworkStep::kill_and_restart, 3},
    {NetworkStep::kill_and_restart_twins, 2},
    {NetworkStep::link_toggle, 3},
    {NetworkStep::link_toggle_twins, 1},
};

// Every kind's table of race actions, in the order the draw reads them.
inline constexpr std::span<const RaceAction> kRaceActionTables[] = {kMessageRaces, kUserRaces, kChannelRaces,
                                                                 kHealRaces};

inline int race_mode_weight() {
  int total = 0;
  for (const auto& row : kOrdinaryRaceModeSteps) total += row.weight;
  for (const auto table : kRaceActionTables) {
    for (const RaceAction& action : table) total += action.weight;
  }
  return total;
}

// The step a roll of 0 .. race_mode_weight() - 1 draws: the row whose share of the weights holds it.
inline RaceModeStep race_mode_step_of(int roll) {
  for (const auto& row : kOrdinaryRaceModeSteps) {
    if (roll < row.weight) return row.step;
    roll -= row.weight;
  }
  for (const auto table : kRaceActionTables) {
    for (const RaceAction& action : table) {
      if (roll < action.weight) return &action;
      roll -= action.weight;
    }
  }
  return NetworkStep::log_in;
}

inline void RacingNetworkChecker::take_step() {
  converge_ = kConverge;
  delivered_to_.clear();
  transferred_.clear();
  static const int weight = race_mode_weight();
  const RaceModeStep step = race_mode_step_of(std::uniform_int_distribution<int>(0, weight - 1)(random_));
  if (const auto* ordinary = std::get_if<NetworkStep>(&step)) return take(*ordinary);
  race(*std::get<const RaceAction*>(step));
}

}  // namespace korvane::test_helpers

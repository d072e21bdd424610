#pragma once
// The schedule of the network checker: the seeds of a run, the kinds of step a seed draws and how
// often, and the figures a run counts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test_helpers {

struct NetworkCheckFigures {
  int actions = 0;
  int faults = 0;
  int checks = 0;
  int messages = 0;
  int offline_messages = 0;
  int registrations = 0;
  int share_changes = 0;
  int link_toggles = 0;  // a link disabled and enabled again
  int collisions = 0;  // names held on both sides of a split when it healed
  int unchecked_offline = 0;  // messages kept on a server killed before their reader came
  int races = 0;  // actions fired together without waiting for each other's effect
};

// A run's figures, printed after it under its seed.
inline void print_network_check_figures(std::uint32_t seed, const NetworkCheckFigures& figures) {
  std::printf("network check seed %u: %d actions, %d faults (%d link toggles), %d invariant checks, %d messages, "
              "%d offline messages (%d not checked: kept on a server killed before their reader came), "
              "%d registrations, %d share changes, %d names held on both sides, %d races\n",
              seed, figures.actions, figures.faults, figures.link_toggles, figures.checks, figures.messages,
              figures.offline_messages, figures.unchecked_offline, figures.registrations, figures.share_changes,
              figures.collisions, figures.races);
}

// The seeds of a run: KORVANE_NETWORK_SEEDS ("7" or "1,2,3") when set, else `fallback`.
inline std::vector<std::uint32_t> network_check_seeds(std::vector<std::uint32_t> fallback) {
  const char* listed = std::getenv("KORVANE_NETWORK_SEEDS");
  if (listed == nullptr || *listed == '\0') return fallback;
  std::vector<std::uint32_t> seeds;
  std::stringstream in(listed);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) seeds.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  }
  return seeds;
}

enum class NetworkStep {
  log_in,
  log_out,
  message,
  offline_message,
  channel,
  registration,
  share_change,
  kill_and_restart,  // one server, any
  kill_and_restart_twins,  // and, where that splits the network, one name logged in on both sides
  link_toggle,  // a link disabled and enabled again
  link_toggle_twins,  // and one name logged in on both sides while it is down
};

// The step a roll of 0..99 draws: the first row whose bound is above it.
inline NetworkStep network_step_of(int roll) {
  struct Row {
    int below;
    NetworkStep step;
  };
  static constexpr Row kRows[] = {
      {25, NetworkStep::log_in},       {37, NetworkStep::log_out},           {52, NetworkStep::message},
      {60, NetworkStep::offline_message}, {70, NetworkStep::channel},        {75, NetworkStep::registration},
      {83, NetworkStep::share_change}, {88, NetworkStep::kill_and_restart}, {92, NetworkStep::kill_and_restart_twins},
      {96, NetworkStep::link_toggle},  {100, NetworkStep::link_toggle_twins},
  };
  for (const Row& row : kRows) {
    if (roll < row.below) return row.step;
  }
  return NetworkStep::log_in;
}

inline NetworkStep draw_network_step(std::mt19937& random) {
  return network_step_of(std::uniform_int_distribution<int>(0, 99)(random));
}

}  // namespace korvane::test_helpers

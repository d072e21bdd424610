#pragma once
// Race action: the checked channel joined from every server within a second.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// A user on every server that has none outside the checked channel, then their joins within a
// second in the order the seed draws.
inline void race_channel_joins(RacingNetworkChecker& c) {
  std::vector<std::string> joining;
  for (std::size_t at = 0; at < c.servers_.size(); ++at) {
    const auto outside = std::ranges::find_if(
        c.model_.holders, [&](const auto& held) { return held.second.server == at && !held.second.in_channel; });
    if (outside != c.model_.holders.end()) {
      joining.push_back(outside->first);
      continue;
    }
    const auto free = c.model_.unregistered_free_to_log_in();
    if (free.empty()) return;
    const std::string nick = c.pick(free);
    ASSERT_NO_FATAL_FAILURE(c.log_in(nick, at));
    joining.push_back(nick);
  }
  std::shuffle(joining.begin(), joining.end(), c.random_);
  std::vector<int> gaps;
  for (std::size_t i = 0; i < joining.size(); ++i)
    gaps.push_back(std::uniform_int_distribution<int>(0, 300)(c.random_));
  ++c.figures_.races;
  std::string order;
  for (std::size_t i = 0; i < joining.size(); ++i) order += " " + joining[i] + " +" + std::to_string(gaps[i]) + "ms";
  c.trace("joins of " + std::string(c.kChannel) + ":" + order);
  for (std::size_t i = 0; i < joining.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
    ASSERT_TRUE(c.model_.holders[joining[i]].client->send(c.kJoin, std::string(c.kChannel)));
  }
  for (const auto& nick : joining) {
    NetworkHolder& holder = c.model_.holders[nick];
    const auto joined =
        holder.client->next_matching([](const LoopbackFrame& f) { return f.type == RacingNetworkChecker::kJoinAck; },
                                     RacingNetworkChecker::kConverge);
    ASSERT_TRUE(joined) << c.where() << nick << " could not join " << c.kChannel << "\n" << c.logs();
    holder.in_channel = true;
  }
}

}  // namespace korvane::test_helpers

#pragma once
// Race action: the checked channel's topic set on two linked servers in the same instant.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "linked/races/channel_joins.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// The checked channel's topic as the server's channel list shows it (empty: no such channel);
// none when the list went unanswered.
inline std::optional<std::string> listed_topic(RacingNetworkChecker& c, const LinkedServer& server) {
  if (!server.observer->send(c.kChannelList, "")) return std::nullopt;
  const auto frames = server.observer->frames_until(c.kChannelList, std::chrono::seconds(10));
  if (!frames) return std::nullopt;
  const std::string prefix = std::string(c.kChannel) + " ";
  for (const auto& frame : *frames) {
    if (frame.type != c.kChannelListEntry || !frame.payload.starts_with(prefix)) continue;
    const auto count_end = frame.payload.find(' ', prefix.size());
    return count_end == std::string::npos ? std::string() : frame.payload.substr(count_end + 1);
  }
  return std::string();
}

// The checked channel's topic set by the operators of two servers of one linked part in the
// same instant (they need not be in the channel); every server of that part then lists the
// same one of the two within the bound.
inline void race_topics(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  const bool channel_held =
      std::ranges::any_of(c.model_.holders, [](const auto& held) { return held.second.in_channel; });
  if (pairs.empty() || !channel_held) return race_channel_joins(c);
  const auto [first, second] = c.pick(pairs);
  const std::string one = c.token('q');
  const std::string other = c.token('r');
  ++c.figures_.races;
  c.trace("topics " + one + " on " + c.servers_[first]->ip + " and " + other + " on " + c.servers_[second]->ip +
          " at once");
  ASSERT_TRUE(c.servers_[first]->observer->send(c.kTopic, std::string(c.kChannel) + " " + one));
  ASSERT_TRUE(c.servers_[second]->observer->send(c.kTopic, std::string(c.kChannel) + " " + other));
  const auto part = linked_with(c.topology_, first);
  std::map<std::size_t, std::optional<std::string>> listed;
  const auto agreed = [&] {
    const auto& seen_first = listed[first];
    if (!seen_first || (*seen_first != one && *seen_first != other)) return false;
    return std::ranges::all_of(part, [&](std::size_t at) { return listed[at] == seen_first; });
  };
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       std::chrono::steady_clock::now() < until;) {
    for (const std::size_t at : part) listed[at] = listed_topic(c, *c.servers_[at]);
    if (agreed()) break;
  }
  std::string shown;
  for (const std::size_t at : part) shown += " " + c.servers_[at]->ip + ": " + listed[at].value_or("(no answer)");
  ASSERT_TRUE(agreed()) << c.where() << "the servers keep different topics of " << c.kChannel << ":" << shown << "\n"
                        << c.logs();
  c.trace("topic kept:" + shown);
}

}  // namespace korvane::test_helpers

#pragma once
// Race action: the checked channel's MODERATED mode set on one linked server and cleared on
// another in the same instant, the second server flipping TOPIC with it; MODERATED is then put
// back as it was.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "linked/races/channel_joins.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// The checked channel's mode words as the mode command shows them to the server's observer
// ("<empty>" for none); none when it went unanswered (no such channel among them).
inline std::optional<std::string> shown_modes(RacingNetworkChecker& c, const LinkedServer& server) {
  constexpr std::uint16_t kMode = 10209;
  const std::string summary = "mode for channel " + std::string(c.kChannel) + " ";
  if (!server.observer->send(kMode, std::string(c.kChannel))) return std::nullopt;
  const auto shown = server.observer->next_matching(
      [&](const LoopbackFrame& f) { return f.type == c.kNotice && f.payload.starts_with(summary); },
      std::chrono::seconds(10));
  if (!shown) return std::nullopt;
  return shown->payload.substr(summary.size());
}

inline bool shows_mode(const std::string& modes, std::string_view word) {
  return (" " + modes + " ").find(" +" + std::string(word) + " ") != std::string::npos;
}

// The operators of two servers of one linked part, in the same instant: one flips MODERATED,
// the other sends the opposite word for it and flips TOPIC. Every server of that part then shows
// the same modes within the bound, with TOPIC flipped: each letter is decided on its own.
inline void race_channel_modes(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  const bool channel_held =
      std::ranges::any_of(c.model_.holders, [](const auto& held) { return held.second.in_channel; });
  if (pairs.empty() || !channel_held) return race_channel_joins(c);
  const auto [first, second] = c.pick(pairs);
  // The channel's members may all be in another part of the network: then there is none here.
  const auto before = shown_modes(c, *c.servers_[first]);
  if (!before) return race_channel_joins(c);
  const bool moderated = shows_mode(*before, "MODERATED");
  const bool topic = shows_mode(*before, "TOPIC");
  const std::string one = moderated ? "-m" : "+m";
  const std::string other = std::string(moderated ? "+m" : "-m") + (topic ? " -t" : " +t");
  ++c.figures_.races;
  c.trace("modes " + one + " on " + c.servers_[first]->ip + " and " + other + " on " + c.servers_[second]->ip +
          " at once, from " + *before);
  constexpr std::uint16_t kMode = 10209;
  ASSERT_TRUE(c.servers_[first]->observer->send(kMode, std::string(c.kChannel) + " " + one));
  ASSERT_TRUE(c.servers_[second]->observer->send(kMode, std::string(c.kChannel) + " " + other));
  const auto part = linked_with(c.topology_, first);
  std::map<std::size_t, std::optional<std::string>> shown;
  const auto agreed = [&] {
    const auto& seen_first = shown[first];
    if (!seen_first || shows_mode(*seen_first, "TOPIC") == topic) return false;
    return std::ranges::all_of(part, [&](std::size_t at) { return shown[at] == seen_first; });
  };
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       std::chrono::steady_clock::now() < until;) {
    for (const std::size_t at : part) shown[at] = shown_modes(c, *c.servers_[at]);
    if (agreed()) break;
  }
  std::string listed;
  for (const std::size_t at : part) listed += " " + c.servers_[at]->ip + ": " + shown[at].value_or("(no answer)");
  ASSERT_TRUE(agreed()) << c.where() << "the servers keep different modes of " << c.kChannel
                        << " (TOPIC must flip):" << listed << "\n" << c.logs();
  c.trace("modes kept:" + listed);
  // MODERATED is put back as it was: in a moderated channel only operators and voiced members
  // speak, and the checker's later channel lines come from plain members.
  if (shows_mode(*shown[first], "MODERATED") == moderated) return;
  ASSERT_TRUE(c.servers_[first]->observer->send(kMode, std::string(c.kChannel) + " " + (moderated ? "+m" : "-m")));
  const auto restored = [&] {
    return std::ranges::all_of(part, [&](std::size_t at) {
      const auto& seen = shown[at];
      return seen && shows_mode(*seen, "MODERATED") == moderated;
    });
  };
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       std::chrono::steady_clock::now() < until;) {
    for (const std::size_t at : part) shown[at] = shown_modes(c, *c.servers_[at]);
    if (restored()) break;
  }
  ASSERT_TRUE(restored()) << c.where() << "MODERATED was not put back on every server of " << c.kChannel << "\n"
                          << c.logs();
}

}  // namespace korvane::test_helpers

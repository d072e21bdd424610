#pragma once
// Race action: a fresh name banned on one linked server and unbanned on another in the same
// instant.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "linked/races/racing_network_checker.hpp"
#include "linked/races/twin_login.hpp"

namespace korvane::test_helpers {

// Whether the server's ban list names `name`; none when the list went unanswered.
inline std::optional<bool> lists_ban_of(const LinkedServer& server, const std::string& name) {
  constexpr std::uint16_t kBanList = 615;
  constexpr std::uint16_t kBanListEntry = 616;
  if (!server.observer->send(kBanList, "")) return std::nullopt;
  const auto frames = server.observer->frames_until(kBanList, std::chrono::seconds(10));
  if (!frames) return std::nullopt;
  return std::ranges::any_of(*frames, [&](const LoopbackFrame& f) {
    return f.type == kBanListEntry && (f.payload.starts_with(name + " ") || f.payload.starts_with(name + "!"));
  });
}

// The operators of two servers of one linked part, in the same instant: one bans a fresh name,
// the other lifts its ban (which the links hear even where nothing was banned). Every server of
// that part then answers the same, banned or not, within the bound, and again when asked once
// more.
inline void race_ban_and_unban(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  if (pairs.empty()) return race_twin_login(c);
  const auto [first, second] = c.pick(pairs);
  const std::string name = c.token('b');
  ++c.figures_.races;
  c.trace("ban of " + name + " on " + c.servers_[first]->ip + " and its unban on " + c.servers_[second]->ip +
          " at once");
  constexpr std::uint16_t kBanAdd = 612;
  constexpr std::uint16_t kBanRemove = 614;
  ASSERT_TRUE(c.servers_[first]->observer->send(kBanAdd, name + " raced"));
  ASSERT_TRUE(c.servers_[second]->observer->send(kBanRemove, name));
  const auto part = linked_with(c.topology_, first);
  std::map<std::size_t, std::optional<bool>> listed;
  const auto agreed = [&] {
    for (const std::size_t at : part) listed[at] = lists_ban_of(*c.servers_[at], name);
    const auto& seen_first = listed[first];
    return seen_first && std::ranges::all_of(part, [&](std::size_t at) { return listed[at] == seen_first; });
  };
  bool settled = false;
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       !settled && std::chrono::steady_clock::now() < until;) {
    settled = agreed() && agreed();
  }
  std::string shown;
  for (const std::size_t at : part) {
    shown += " " + c.servers_[at]->ip + ": " + (listed[at] ? (*listed[at] ? "banned" : "free") : "(no answer)");
  }
  ASSERT_TRUE(settled) << c.where() << "the servers answer differently whether " << name << " is banned:" << shown
                       << "\n" << c.logs();
  c.trace("ban kept:" + shown);
}

}  // namespace korvane::test_helpers

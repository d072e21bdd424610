#pragma once
// Race action: a logged-in user muzzled on one linked server while another muzzles and at once
// unmuzzles them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linked/races/ban_and_unban.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// What the server's observer was last told of `nick`'s muzzle until the wallops `markers` came
// (none: nothing); fails (returns none of the outer) when one never came.
inline std::optional<std::optional<bool>> muzzle_told_until(RacingNetworkChecker& c, const LinkedServer& server,
                                                            const std::string& nick,
                                                            std::set<std::string> markers) {
  constexpr std::uint16_t kWallop = 627;
  const std::string muzzled = nick + " was muzzled by ";
  const std::string unmuzzled = nick + " was unmuzzled by ";
  const auto marker_of = [](const LoopbackFrame& f) { return f.payload.substr(f.payload.find(' ') + 1); };
  std::optional<bool> last;
  while (!markers.empty()) {
    const auto frame = server.observer->next_matching(
        [&](const LoopbackFrame& f) {
          if (f.type == c.kNotice) return f.payload.starts_with(muzzled) || f.payload.starts_with(unmuzzled);
          return f.type == kWallop && markers.contains(marker_of(f));
        },
        c.kConverge);
    if (!frame) return std::nullopt;
    if (frame->type == kWallop) {
      markers.erase(marker_of(*frame));
    } else {
      last = frame->payload.starts_with(muzzled);
    }
  }
  return last;
}

// The operators of two servers of one linked part, in the same instant: one muzzles a user of
// that part, the other muzzles and unmuzzles the user before hearing of it. Every server of the
// part then ends with the same answer (the last muzzle notice its operators read once each
// operator's wallop sent behind the changes reached it); a user left muzzled is unmuzzled again.
inline void race_muzzle_and_unmuzzle(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  if (pairs.empty()) return race_ban_and_unban(c);
  const auto [first, second] = c.pick(pairs);
  const auto part = linked_with(c.topology_, first);
  std::vector<std::string> inside;
  for (const auto& [nick, holder] : c.model_.holders) {
    if (part.contains(holder.server)) inside.push_back(nick);
  }
  if (inside.empty()) return race_ban_and_unban(c);
  const std::string nick = inside[c.pick_index(inside.size())];
  ++c.figures_.races;
  c.trace("muzzle of " + nick + " on " + c.servers_[first]->ip + ", muzzle and unmuzzle on " + c.servers_[second]->ip +
          " at once");
  constexpr std::uint16_t kMuzzle = 622;
  constexpr std::uint16_t kUnmuzzle = 623;
  constexpr std::uint16_t kWallop = 627;
  LoopbackFrameConnection& muzzler = *c.servers_[first]->observer;
  LoopbackFrameConnection& flipper = *c.servers_[second]->observer;
  ASSERT_TRUE(muzzler.send(kMuzzle, nick + " raced"));
  ASSERT_TRUE(flipper.send(kMuzzle, nick + " flipped") && flipper.send(kUnmuzzle, nick));
  const std::string from_first = c.token('q') + "-muzzled";
  const std::string from_second = c.token('q') + "-flipped";
  ASSERT_TRUE(muzzler.send(kWallop, from_first) && flipper.send(kWallop, from_second));
  // Each operator's wallop comes behind its changes, on its own server (the operators there hear
  // it too) and on the others.
  std::map<std::size_t, bool> told;
  for (const std::size_t at : part) {
    const auto heard = muzzle_told_until(c, *c.servers_[at], nick, {from_first, from_second});
    ASSERT_TRUE(heard) << c.where() << c.servers_[at]->ip << " never heard the operators' wallops\n" << c.logs();
    told[at] = heard->value_or(false);
  }
  // Both changes were made where they were sent; a server may still be applying the other's, and
  // once they agree they agree on the outcome.
  const auto agreed = [&] { return std::ranges::all_of(part, [&](std::size_t at) { return told[at] == told[first]; }); };
  for (const auto until = std::chrono::steady_clock::now() + c.kConverge;
       !agreed() && std::chrono::steady_clock::now() < until;) {
    for (const std::size_t at : part) {
      const auto more = c.servers_[at]->observer->next_matching(
          [&](const LoopbackFrame& f) {
            return f.type == c.kNotice && (f.payload.starts_with(nick + " was muzzled by ") ||
                                           f.payload.starts_with(nick + " was unmuzzled by "));
          },
          std::chrono::milliseconds(200));
      if (more) told[at] = more->payload.starts_with(nick + " was muzzled by ");
    }
  }
  std::string shown;
  for (const std::size_t at : part) shown += " " + c.servers_[at]->ip + (told[at] ? ": muzzled" : ": free");
  ASSERT_TRUE(agreed()) << c.where() << "the servers keep " << nick << " muzzled and free:" << shown << "\n" << c.logs();
  c.trace("muzzle kept:" + shown);
  if (!told[first]) return;
  const std::string cleared = c.token('q') + "-cleared";
  ASSERT_TRUE(muzzler.send(kUnmuzzle, nick) && muzzler.send(kWallop, cleared));
  for (const std::size_t at : part) {
    const auto heard = muzzle_told_until(c, *c.servers_[at], nick, {cleared});
    ASSERT_TRUE(heard && *heard == false)
        << c.where() << c.servers_[at]->ip << " kept " << nick << " muzzled\n" << c.logs();
  }
}

}  // namespace korvane::test_helpers

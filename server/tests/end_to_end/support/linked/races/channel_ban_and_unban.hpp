#pragma once
// Race action: a fresh name banned from the checked channel on one linked server while another
// bans it and lifts the ban back to back, all in the same instant. Every server of the part must
// then answer alike whether the name is banned (the `ban-unban` check of heal_checks.hpp; not
// checked, the outcome is only traced).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_rosters.hpp"
#include "linked/races/heal_checks.hpp"

namespace korvane::test_helpers {

inline void race_channel_ban_and_unban(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, false);
  if (!pair) return race_channel_joins(c);
  constexpr std::uint16_t kBan = 422;
  constexpr std::uint16_t kUnban = 423;
  const std::string name = c.token('w');
  const std::string with_name = std::string(c.kChannel) + " " + name;
  ++c.figures_.races;
  c.trace("channel ban of " + name + " on " + c.servers_[pair->first]->ip + ", its ban and unban on " +
          c.servers_[pair->second]->ip + " at once");
  ASSERT_TRUE(c.servers_[pair->first]->observer->send(kBan, with_name));
  ASSERT_TRUE(c.servers_[pair->second]->observer->send(kBan, with_name));
  ASSERT_TRUE(c.servers_[pair->second]->observer->send(kUnban, with_name));
  ConsoleRows rows(c);
  const auto banned = [&](const LinkedServer& server) -> std::optional<bool> {
    const auto at = static_cast<std::size_t>(std::ranges::find(c.servers_, &server) - c.servers_.begin());
    const auto row = rows.row(at);
    if (!row) return std::nullopt;
    return roster_holds(row->bans, name + "!*");
  };
  std::string listed;
  const bool agreed = listed_views_agree<bool>(
      c, pair->first, banned, [](bool) { return true; },
      [](const std::optional<bool>& held) { return held ? (*held ? "banned" : "free") : "(no answer)"; }, listed);
  if (agreed) {
    c.trace("ban kept alike:" + listed);
  } else if (heal_checked(HealCheck::ban_unban)) {
    ADD_FAILURE() << c.where() << "the servers answer differently whether " << name << " is banned from "
                  << c.kChannel << ":" << listed << "\n" << c.logs();
  } else {
    c.trace("ban-unban left apart, not checked:" + listed);
  }
  ASSERT_NO_FATAL_FAILURE(lift_channel_bans(c, rows, linked_with(c.topology_, pair->first), {name}));
}

}  // namespace korvane::test_helpers

#pragma once
// Race actions: the checked channel's member limit, or its level, set to two different values on
// two linked servers in the same instant; a raced level is then put back as it was.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_rosters.hpp"

namespace korvane::test_helpers {

// The checked channel's member limit and level as a server's console lists them.
struct ChannelSettings {
  std::string capacity;
  std::string level;
  friend bool operator==(const ChannelSettings&, const ChannelSettings&) = default;
};

inline std::optional<ChannelSettings> listed_settings(RacingNetworkChecker& c, const LinkedServer& server) {
  auto row = listed_row(c, server);
  if (!row) return std::nullopt;
  return ChannelSettings{std::move(row->capacity), std::move(row->required_level)};
}

inline std::string settings_text(const std::optional<ChannelSettings>& settings) {
  if (!settings) return "(no answer)";
  return "limit " + settings->capacity + " level " + settings->level;
}

inline bool settings_agree(RacingNetworkChecker& c, std::size_t first,
                           const std::function<bool(const ChannelSettings&)>& wanted, std::string& listed) {
  return listed_views_agree<ChannelSettings>(
      c, first, [&](const LinkedServer& server) { return listed_settings(c, server); }, wanted, settings_text,
      listed);
}

// `type` with `one` from the first server's operator and with `other` from the second's in the
// same instant; every server of the first's part then lists the same settings, `after` holding.
inline void race_setting(RacingNetworkChecker& c, std::size_t first, std::size_t second, std::uint16_t type,
                         const std::string& one, const std::string& other,
                         const std::function<bool(const ChannelSettings&)>& after) {
  ++c.figures_.races;
  c.trace(std::to_string(type) + " " + one + " on " + c.servers_[first]->ip + " and " + other + " on " +
          c.servers_[second]->ip + " at once");
  ASSERT_TRUE(c.servers_[first]->observer->send(type, std::string(c.kChannel) + " " + one));
  ASSERT_TRUE(c.servers_[second]->observer->send(type, std::string(c.kChannel) + " " + other));
  std::string listed;
  ASSERT_TRUE(settings_agree(c, first, after, listed))
      << c.where() << "the servers keep different settings of " << c.kChannel << ":" << listed << "\n" << c.logs();
  c.trace("settings kept:" + listed);
}

// Two member limits, each unlike the channel's and far above its members: one of them ends on
// every server of the part.
inline void race_channel_limits(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, false);
  if (!pair) return race_channel_joins(c);
  const auto before = ChannelSettings{pair->capacity, pair->level};
  int limit = 300 + 2 * (c.figures_.races % 100);
  if (std::to_string(limit) == before.capacity || std::to_string(limit + 1) == before.capacity) limit += 2;
  const std::string one = std::to_string(limit);
  const std::string other = std::to_string(limit + 1);
  constexpr std::uint16_t kSetLimit = 826;
  ASSERT_NO_FATAL_FAILURE(race_setting(c, pair->first, pair->second, kSetLimit, one, other,
                                       [&](const ChannelSettings& s) { return s.capacity == one || s.capacity == other; }));
}

// Two levels, each unlike the channel's (of Leech, User and Moderator): one of them ends on every
// server of the part; the first server's operator then puts the level back, since the checker's
// later joins come from plain users.
inline void race_channel_levels(RacingNetworkChecker& c) {
  const auto pair = roster_race_pair(c, false);
  if (!pair) return race_channel_joins(c);
  const auto before = ChannelSettings{pair->capacity, pair->level};
  std::vector<std::string> others;
  for (const char* level : {"leech", "user", "moderator"}) {
    if (before.level != level) others.emplace_back(level);
  }
  if (others.size() < 2) return race_channel_joins(c);
  if (c.random_() % 2 == 1) std::swap(others[0], others[1]);
  constexpr std::uint16_t kSetLevel = 823;
  ASSERT_NO_FATAL_FAILURE(race_setting(c, pair->first, pair->second, kSetLevel, others[0], others[1],
                                       [&](const ChannelSettings& s) { return s.level == others[0] || s.level == others[1]; }));
  ASSERT_TRUE(c.servers_[pair->first]->observer->send(kSetLevel, std::string(c.kChannel) + " " + before.level));
  std::string listed;
  ASSERT_TRUE(settings_agree(c, pair->first, [&](const ChannelSettings& s) { return s.level == before.level; }, listed))
      << c.where() << "the level of " << c.kChannel << " was not put back on every server:" << listed << "\n"
      << c.logs();
}

}  // namespace korvane::test_helpers

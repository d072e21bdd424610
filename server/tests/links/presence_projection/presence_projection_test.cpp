#include "links/presence_projection/presence_projection.hpp"

#include <gtest/gtest.h>

namespace korvane::presence_projection {
namespace {

GuildLinkUserSource user(std::string name) {
  return GuildLinkUserSource{.display_name = name, .name_text = name, .count = 1, .total = 2,
                             .flag = 0, .level = 1, .speed = 3};
}

TEST(GuildLinkUserEntry, RefusesWhatAGuildCannotCarry) {
  GuildLinkUserSource console = user("Console");
  console.level = 5;
  const std::vector<GuildLinkUserSource> refused{user("with space"), user(std::string(256, 'a')),
                                                 user("quo\"te"), console};
  for (const GuildLinkUserSource& source : refused) {
    EXPECT_FALSE(build_guild_link_user_entry("o", source).has_value()) << source.display_name;
  }
  EXPECT_TRUE(build_guild_link_user_entry("o", user(std::string(255, 'a'))).has_value());
}

TEST(GuildLinkUserEntry, ClampsToTheWireRanges) {
  GuildLinkUserSource source = user("Alice");
  source.speed = 12;
  source.count = std::uint64_t{1} << 32;
  source.total = std::numeric_limits<std::uint64_t>::max();
  const auto entry = build_guild_link_user_entry("origin", source).value();
  EXPECT_EQ(entry.speed, 10);
  EXPECT_EQ(entry.count, 4294967295u);
  EXPECT_EQ(entry.total, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(entry.name_key, "alice");
  EXPECT_EQ(entry.origin, "origin");

  SessionPresenceView session{.name = "Bob", .name_text = "Bob", .mode_byte = 0x02, .level = 2};
  EXPECT_EQ(build_guild_link_user_entry_from_session("o", session).value().flag, 1);
}

TEST(GuildPresentation, NeedsAPresentedName) {
  SessionPresenceView session{.name = "Bob"};
  EXPECT_FALSE(build_guild_presentation(session, {}).has_value());
  session.presented_name = "Bob@home";
  EXPECT_EQ(build_guild_presentation(session, {}).value().presented_name, "Bob@home");
}

TEST(InsertPairOnce, IsOncePerOrderedPair) {
  PairSet set;
  EXPECT_TRUE(insert_pair_once(set, "a", "b"));
  EXPECT_FALSE(insert_pair_once(set, "a", "b"));
  EXPECT_TRUE(insert_pair_once(set, "b", "a"));
}

TEST(ChannelMembershipWalk, YieldsOnlyTheSessionsCurrentEntries) {
  const SessionIdBytes me{1};
  const SessionIdBytes other{2};
  const ChannelTable channels{
      {"#a", {{other, 7, "x"}, {me, 7, "mine-a"}}},
      {"#b", {{me, 6, "older"}}},  // an older generation of the session
      {"#c", {{me, 7, "mine-c"}}},
  };
  const std::set<std::string> joined{"#a", "#b", "#c", "#gone"};
  ChannelMembershipWalk walk(me, 7, joined, channels);
  std::vector<std::string> seen;
  while (const ChannelMemberEntry* entry = next_channel_membership(walk)) seen.push_back(entry->name);
  EXPECT_EQ(seen, (std::vector<std::string>{"mine-a", "mine-c"}));
}

}  // namespace
}  // namespace korvane::presence_projection

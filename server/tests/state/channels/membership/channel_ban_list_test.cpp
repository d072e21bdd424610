#include "state/channels/membership/channel_ban_list.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/membership/channel_checks.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::ipv4;

// Every form an entry takes (but one that bans everybody): plain names, "nick!addr" with either side exact or a pattern, address
// patterns, '?' and '*' in every position, mixed case, bytes beyond ASCII, empty sides.
const std::vector<std::string> kMixedEntries{
    "Bob",           "ALICE!*",         "carol!",         "!10.0.0.1",        "*!192.168.0.7",
    "*!10.0.1.*",    "*!*.*.*.9",       "*!1?.0.0.2",     "U*",               "*x",
    "?ve",           "a*b*c",           "*o*b",           "*",                "dave!172.16.*",
    "Eve!10.0.0.3",  "x!10.0.0.*!y",    "\xc3\x84nne",    "",                 "!",
    "*!",            "mAlLoRy!*",       "*!*",            "zed?!*",           "*!255.255.255.25?",
    "*!0.0.0.0",     "T*!10.2.*.4",     "BOB",            "*!10.0.1.2*",      "?",
    "tr*dY!1.2.3.*", "*!*.168.*",       "a?c!*",          "*!10.0.0.7!",      "W*!*",
};

const std::vector<std::string_view> kNicks{
    "bob",   "BOB",     "bobby",   "alice",   "Alice",       "carol",       "dave",  "eve",  "EVE",
    "Uma",   "u",       "max",     "ABC",     "aXbYbZc",     "\xc3\x84nne", "\xc3\xa4nne",
    "mallory", "zed1",  "zed",     "",        "newcomer",    "ve",          "x",     "t",    "trudy",
    "Wanda", "q",       "abbc",    "TRUDY",
};

const std::vector<std::optional<std::uint32_t>> kAddresses{
    std::nullopt,        ipv4(10, 0, 0, 1),       ipv4(10, 0, 0, 3),  ipv4(10, 0, 1, 200),
    ipv4(192, 168, 0, 7), ipv4(172, 16, 4, 4),    ipv4(1, 2, 3, 9),   ipv4(10, 0, 0, 2),
    ipv4(11, 0, 0, 2),   ipv4(255, 255, 255, 255), ipv4(0, 0, 0, 0),   ipv4(10, 2, 3, 4),
    ipv4(10, 0, 0, 7),   ipv4(10, 0, 1, 23),       ipv4(1, 2, 3, 4),   ipv4(8, 8, 8, 8),
};

// The laid-out list answers exactly as the plain walk over the same entries, for the whole mixed
// list, for each entry alone, for every pair of neighbours and for a copy of the list.
TEST(ChannelBanList, AnswersAsThePlainWalk) {
  // "**" bans every nick, so it stands in lists of its own.
  std::vector<std::vector<std::string>> lists{kMixedEntries, {}, {"**"}, {"bob", "**"}};
  for (std::size_t i = 0; i < kMixedEntries.size(); ++i) {
    lists.push_back({kMixedEntries[i]});
    if (i + 1 < kMixedEntries.size()) lists.push_back({kMixedEntries[i], kMixedEntries[i + 1]});
  }
  std::size_t banned = 0;
  std::size_t asked = 0;
  for (const auto& entries : lists) {
    const ChannelBanList list(entries);
    const ChannelBanList copy = list;
    for (const std::string_view nick : kNicks) {
      for (const auto& address : kAddresses) {
        const bool expected = is_banned_from_channel(entries, nick, address);
        SCOPED_TRACE((entries.empty() ? std::string("<none>") : entries.front()) + " (" +
                     std::to_string(entries.size()) + " entries) vs " + std::string(nick) + " at " +
                     (address ? std::to_string(*address) : std::string("no IPv4")));
        EXPECT_EQ(list.bans_user(nick, address), expected);
        EXPECT_EQ(copy.bans_user(nick, address), expected);
        banned += expected ? 1 : 0;
        ++asked;
      }
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(banned, asked / 10);
  EXPECT_LT(banned, asked - asked / 10);
}

// Decisions written out, over the mixed list and over short lists, so that a fault shared by the
// walk and the laid-out form still shows.
TEST(ChannelBanList, Decisions) {
  struct Case {
    std::vector<std::string> entries;
    std::string_view nick;
    std::optional<std::uint32_t> address;
    bool banned;
  };
  const Case cases[] = {
      {{"Bob"}, "bOB", std::nullopt, true},                      // an exact name, case-blind
      {{"Bob"}, "bobby", ipv4(10, 0, 0, 1), false},
      {{"*!10.0.0.1"}, "anyone", ipv4(10, 0, 0, 1), true},         // an exact address
      {{"*!10.0.0.1"}, "anyone", ipv4(10, 0, 0, 10), false},
      {{"*!10.0.0.1"}, "anyone", std::nullopt, false},
      {{"*!10.0.*"}, "anyone", ipv4(10, 0, 200, 1), true},         // an address pattern
      {{"*!10.0.*"}, "anyone", ipv4(10, 1, 0, 1), false},
      {{"*!*.0.0.1"}, "anyone", ipv4(99, 0, 0, 1), true},          // a pattern without a head
      {{"AL?CE!*"}, "alice", std::nullopt, true},
      {{"AL?CE!*"}, "alce", std::nullopt, false},
      {{"\xc3\x84nne"}, "\xc3\xa4nne", std::nullopt, false},      // no fold beyond ASCII
      {{"*"}, "anyone", ipv4(10, 0, 0, 1), false},                 // a lone star bans nobody
      {{"*!*"}, "anyone", ipv4(10, 0, 0, 1), false},
      {{"dave!172.16.*"}, "eve", ipv4(172, 16, 0, 1), true},       // the host side alone bans
      {{"bob", "*!10.0.0.*"}, "carol", ipv4(10, 0, 0, 5), true},   // a later entry decides
      {kMixedEntries, "newcomer", ipv4(8, 8, 8, 8), false},
      {kMixedEntries, "NewComer", ipv4(192, 168, 0, 7), true},
      {kMixedEntries, "mallory", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.entries.empty() ? std::string("<none>") : c.entries.front()) + " vs " + std::string(c.nick));
    EXPECT_EQ(ChannelBanList(c.entries).bans_user(c.nick, c.address), c.banned);
  }
}

// Replacing a record's list lays the new one out: the old entries stop banning.
TEST(ChannelBanList, AReplacedListAnswersForItsNewEntries) {
  ChannelBanList list(std::vector<std::string>{"bob", "*!10.0.0.*"});
  ASSERT_TRUE(list.bans_user("bob", std::nullopt));
  list = std::vector<std::string>{"carol"};
  EXPECT_FALSE(list.bans_user("bob", ipv4(10, 0, 0, 1)));
  EXPECT_TRUE(list.bans_user("Carol", std::nullopt));
  EXPECT_EQ(list.entries(), std::vector<std::string>{"carol"});
  list = ChannelBanList();
  EXPECT_FALSE(list.bans_user("carol", std::nullopt));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace korvane::channel_membership

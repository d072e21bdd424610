#include "storage/bans/ban_text_rules.hpp"

#include "storage/bans/ban_target.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace korvane::bans {
namespace {

TEST(IsWildcardAddressPattern, KeepsPlainAddressesOut) {
  struct Case {
    std::string_view target;
    bool expected;
  };
  const std::vector<Case> cases{
      {"2001:db8:*", true},
      {"2001:db8::1", false},
      {"2001:db8::/32", false},
      {"1.2.3.*", false},
      {"nick!fe80:*", true},
      {"nick!fe80::1", false},
      {" \"2001:*\" ", true},
      {"2001:db8:*x", false},
      {"2001:DB8:?:*", true},
      {"nick", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_wildcard_address_pattern(c.target), c.expected) << c.target;
  }
}

TEST(NormalizeAccessAddress, ReducesIpv6ToItsNetwork) {
  EXPECT_EQ(normalize_access_address("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  EXPECT_EQ(normalize_access_address(" 2001:DB8::1 "), "2001:db8::/64");
  EXPECT_EQ(normalize_access_address("192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(normalize_access_address(" host.example "), "host.example");
}

ImportedBan ban(std::optional<std::string> user, std::optional<std::string> address,
                std::int64_t expires_at = 0, std::string reason = "spam") {
  return ImportedBan{.admin = "op",
                     .using_value = "",
                     .reason = std::move(reason),
                     .username = std::move(user),
                     .ip_address = std::move(address),
                     .banned_at = 100,
                     .expires_at = expires_at};
}

TEST(FindMatchingBan, ReturnsTheFirstActiveBanThatMatchesEitherSide) {
  constexpr std::int64_t kNow = 1000;
  struct Case {
    std::vector<ImportedBan> bans;
    std::string_view user;
    std::string_view address;
    std::optional<std::size_t> expected;  // index into bans
  };
  const std::vector<Case> cases{
      {{ban("alice", "*")}, "alice", "10.0.0.1", 0},
      {{ban("alice", "*")}, "ALICE", "10.0.0.1", 0},
      {{ban("alice", "*")}, "bob", "10.0.0.1", std::nullopt},
      {{ban("*", "*")}, "alice", "10.0.0.1", std::nullopt},
      {{ban(std::nullopt, "10.0.0.*")}, "bob", "10.0.0.7", 0},
      {{ban(" B* ", std::nullopt)}, "BOB", "10.9.9.9", 0},
      {{ban("alice", "*", 0)}, "alice", "x", 0},
      {{ban("alice", "*", kNow)}, "alice", "x", 0},
      {{ban("alice", "*", kNow - 1)}, "alice", "x", std::nullopt},
      {{ban("alice", "*", -5)}, "alice", "x", std::nullopt},
      {{ban("alice", "*", kNow - 1), ban("al*", "*"), ban("alice", "*")}, "alice", "x", 1},
      {{ban("bob", "2001:DB8::/32")}, "carol", "2001:db8::9", 0},
  };
  for (const auto& c : cases) {
    const auto match = find_matching_ban(c.bans, c.user, c.address, kNow);
    ASSERT_EQ(match.has_value(), c.expected.has_value()) << c.user << " " << c.address;
    if (match) {
      EXPECT_EQ(match->username, normalize_ban_field(c.bans[*c.expected].username, false));
    }
  }
}

TEST(FindMatchingBan, CarriesNormalPatternsAndDefaultTexts) {
  ImportedBan stored = ban(" Alice ", "2001:0DB8::0001", 0, "");
  stored.admin = "";
  stored.using_value = "10.0.0.1";
  stored.tries = 3;
  const std::vector<ImportedBan> bans{stored};
  const auto match = find_matching_ban(bans, "alice", "", 0);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(*match, (BanMatch{.admin = "?",
                              .using_value = "10.0.0.1",
                              .reason = "n/a",
                              .username = "alice",
                              .ip_address = "2001:db8::1",
                              .banned_at = 100,
                              .expires_at = 0,
                              .last_attempt = 0,
                              .tries = 3}));
}

TEST(BanRecordTimesValid, RefusesNegativeAndUnwritableTimes) {
  struct Case {
    std::int64_t banned_at;
    std::int64_t expires_at;
    std::int64_t last_attempt;
    std::int64_t tries;
    bool expected;
  };
  const std::vector<Case> cases{
      {0, 0, 0, 0, true},
      {253402300799, 253402300799, 5, 1, true},
      {253402300800, 0, 0, 0, false},
      {0, 253402300800, 0, 0, false},
      {-1, 0, 0, 0, false},
      {0, -1, 0, 0, false},
      {0, 0, -1, 0, false},
      {0, 0, 0, -1, false},
  };
  for (const auto& c : cases) {
    ImportedBan record = ban("a", "*");
    record.banned_at = c.banned_at;
    record.expires_at = c.expires_at;
    record.last_attempt = c.last_attempt;
    record.tries = c.tries;
    EXPECT_EQ(ban_record_times_valid(record), c.expected)
        << c.banned_at << " " << c.expires_at << " " << c.last_attempt << " " << c.tries;
  }
}

}  // namespace
}  // namespace korvane::bans

// The online-user ordering: the sort and direction words, and the order std::sort gives with
// compare_online_users for each key in both directions, ties falling back to the order key (the
// folded name, so "alice" comes before "Bob").

#include "admin/operations/management/lists/online_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <vector>

namespace korvane::admin_management {
namespace {

TEST(ParseOnlineSort, Words) {
  using K = OnlineSortKey;
  using D = SortDirection;
  using Sv = std::optional<std::string_view>;
  const struct {
    Sv sort;
    Sv direction;
    std::expected<std::optional<OnlineSort>, InvalidSort> expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"name", std::nullopt, OnlineSort{K::Name, D::Ascending}},
      {"level", "asc", OnlineSort{K::Level, D::Ascending}},
      {"speed", "desc", OnlineSort{K::Speed, D::Descending}},
      {"shared", "desc", OnlineSort{K::Shared, D::Descending}},
      {"server", "asc", OnlineSort{K::Server, D::Ascending}},
      {"software", std::nullopt, OnlineSort{K::Software, D::Ascending}},
      {"ip", "desc", OnlineSort{K::Ip, D::Descending}},
      {std::nullopt, "desc", std::unexpected(InvalidSort{})},
      {"Name", std::nullopt, std::unexpected(InvalidSort{})},
      {"points", std::nullopt, std::unexpected(InvalidSort{})},
      {"", std::nullopt, std::unexpected(InvalidSort{})},
      {"name", "DESC", std::unexpected(InvalidSort{})},
      {"name", "", std::unexpected(InvalidSort{})},
      {"name", "descending", std::unexpected(InvalidSort{})},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parse_online_sort(cases[i].sort, cases[i].direction), cases[i].expected) << "case " << i;
  }
}

OnlineUserFields row(std::string_view name, std::string_view level, std::string_view speed, std::uint64_t shared,
                     std::optional<std::string_view> ip, std::string_view server = "s",
                     std::string_view software = "c") {
  // The order keys outlive every row that views them.
  static std::deque<std::string> keys;
  std::string& key = keys.emplace_back();
  for (const char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  key.push_back('\0');
  key.append(name);
  return OnlineUserFields{name, level, speed, shared, server, software, ip, key};
}

std::vector<std::string> sorted_names(const std::vector<OnlineUserFields>& fields, OnlineSort sort,
                                      const LevelRanks& ranks) {
  std::vector<OnlineUserSortRow> rows(fields.begin(), fields.end());
  std::sort(rows.begin(), rows.end(),
            [&](const OnlineUserSortRow& a, const OnlineUserSortRow& b) { return compare_online_users(sort, ranks, a, b); });
  std::vector<std::string> names;
  for (const auto& r : rows) names.emplace_back(r.fields().name);
  return names;
}

TEST(CompareOnlineUsers, EachKeyInBothDirections) {
  // Configured level names that sort otherwise as text.
  const LevelRanks ranks = {{"Zero", 0}, {"Member", 1}, {"Mod", 2}, {"Boss", 3}, {"Alpha", 4}};
  const std::vector<OnlineUserFields> rows = {
      row("dave", "Alpha", "T1", 10, "10.0.0.9", "b", "Lopster"),
      row("Bob", "Member", "DSL", 9, std::nullopt, "a", "napster"),
      row("carol", "Boss", "Cable", 10, "10.0.0.10", "a", "WinMX"),
      row("alice", "Zero", "56k", 100, std::nullopt, "c", "Lopster"),
      row("erin", "Mod", "DSL", 9, "10.0.0.9", "b", "napster"),
  };
  using K = OnlineSortKey;
  constexpr auto asc = SortDirection::Ascending;
  constexpr auto desc = SortDirection::Descending;
  using Names = std::vector<std::string>;
  const struct {
    OnlineSort sort;
    Names expected;
  } cases[] = {
      // By the folded name: "alice" before "Bob".
      {{K::Name, asc}, Names{"alice", "Bob", "carol", "dave", "erin"}},
      {{K::Name, desc}, Names{"erin", "dave", "carol", "Bob", "alice"}},
      // Numbers, not texts: 9 before 10 before 100; equal counts by name, in both directions.
      {{K::Shared, asc}, Names{"Bob", "erin", "carol", "dave", "alice"}},
      {{K::Shared, desc}, Names{"alice", "carol", "dave", "Bob", "erin"}},
      // A digit before a capital letter: "56k" < "Cable" < "DSL" < "T1".
      {{K::Speed, asc}, Names{"alice", "carol", "Bob", "erin", "dave"}},
      {{K::Level, asc}, Names{"alice", "Bob", "erin", "carol", "dave"}},
      {{K::Level, desc}, Names{"dave", "carol", "erin", "Bob", "alice"}},
      {{K::Server, asc}, Names{"Bob", "carol", "dave", "erin", "alice"}},
      {{K::Software, asc}, Names{"alice", "dave", "carol", "Bob", "erin"}},
      // No address first when ascending, last when descending, in order-key order either way;
      // "10.0.0.10" < "10.0.0.9" as text.
      {{K::Ip, asc}, Names{"alice", "Bob", "carol", "dave", "erin"}},
      {{K::Ip, desc}, Names{"dave", "erin", "carol", "alice", "Bob"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sorted_names(rows, cases[i].sort, ranks), cases[i].expected) << "case " << i;
  }
}

TEST(CompareOnlineUsers, IsAStrictOrderingOnEqualRows) {
  const auto fields = row("same", "Member", "DSL", 1, std::nullopt);
  const OnlineUserSortRow a(fields);
  for (const OnlineSort sort : {OnlineSort{OnlineSortKey::Ip, SortDirection::Ascending},
                                OnlineSort{OnlineSortKey::Ip, SortDirection::Descending}}) {
    EXPECT_FALSE(compare_online_users(sort, {}, a, a));
  }
}

// The inline head of an address decides only where it differs: addresses that share the first
// bytes, one address a prefix of another, and a NUL inside the text all order as their texts.
TEST(CompareOnlineUsers, AddressesOrderAsTheirTextsBeyondTheInlineHead) {
  const std::vector<OnlineUserFields> rows = {
      row("a", "User", "x", 0, "2001:db8:0:0:0:0:0:2"),
      row("b", "User", "x", 0, "2001:db8:0:0:0:0:0:10"),
      row("c", "User", "x", 0, "2001:db8:0:0:0:0:0:1"),
      row("d", "User", "x", 0, "10.0.0.1"),
      row("e", "User", "x", 0, "10.0.0.10"),
      row("f", "User", "x", 0, std::string_view("10.0.0.1\0", 9)),
      row("g", "User", "x", 0, "fe80::1"),
  };
  std::vector<OnlineUserFields> by_text = rows;
  std::sort(by_text.begin(), by_text.end(), [](const OnlineUserFields& x, const OnlineUserFields& y) {
    return x.ip_address->compare(*y.ip_address) < 0;
  });
  std::vector<std::string> expected;
  for (const auto& r : by_text) expected.emplace_back(r.name);
  EXPECT_EQ(sorted_names(rows, {OnlineSortKey::Ip, SortDirection::Ascending}, {}), expected);
  EXPECT_EQ(expected, (std::vector<std::string>{"d", "f", "e", "c", "b", "a", "g"}));
}

}  // namespace
}  // namespace korvane::admin_management

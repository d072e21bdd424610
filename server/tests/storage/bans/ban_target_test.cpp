#include "storage/bans/ban_target.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/bans/ban_target_address.hpp"
#include "storage/bans/ban_target_match.hpp"

namespace korvane::bans {
namespace {

TEST(ParseBanTarget, SplitsAndNormalisesBothPatterns) {
  struct Case {
    std::string_view target;
    std::string_view username;
    std::string_view ip_address;
  };
  const std::vector<Case> cases{
      {"Alice", "alice", "*"},
      {"  Bob!10.0.0.* ", "bob", "10.0.0.*"},
      {"192.168.1.*", "*", "192.168.1.*"},
      {"10.0.0.1-10.0.0.50", "*", "10.0.0.1-10.0.0.50"},
      {"*.*.*.*", "*", "*"},
      {"2001:DB8::1", "*", "2001:db8::1"},
      {"::FFFF:10.0.0.1", "*", "::ffff:10.0.0.1"},
      {"10.0.0.0/8", "10.0.0.0/8", "*"},
      {"!1.2.3.4", "*", "1.2.3.4"},
      {"alice!", "alice", "*"},
      {"a!b!c", "a", "b!c"},
      {"", "*", "*"},
      {"\xE3\x80\x80\xCE\xA3\xCE\x91\xCE\xA3\xE3\x80\x80", "\xCF\x83\xCE\xB1\xCF\x82", "*"},
      {"ALICE!2001:DB8:0:0:1::/64", "alice", "2001:db8::/64"},
  };
  for (const auto& c : cases) {
    const BanTargetPair pair = parse_ban_target(c.target);
    EXPECT_EQ(pair.username, c.username) << c.target;
    EXPECT_EQ(pair.ip_address, c.ip_address) << c.target;
  }
}

TEST(NormalizeBanTarget, WritesBothNormalPatternsJoinedByABang) {
  struct Case {
    std::string_view target;
    std::string_view normal;
  };
  const std::vector<Case> cases{
      {"Bob", "bob!*"},
      {"Bob!", "bob!*"},
      {"1.2.*.*", "*!1.2.*.*"},
      {"!*.*", "*!*"},
      {"!*.*.*.*", "*!*"},
      {"Ann!10.0.0.1", "ann!10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ban_target(c.target), c.normal) << c.target;
  // The split itself keeps the sides as written.
  EXPECT_EQ(split_ban_target("Ann!X!Y"), (BanTargetParts{"Ann", "X!Y"}));
  EXPECT_EQ(split_ban_target("10.0.*"), (BanTargetParts{"*", "10.0.*"}));
  EXPECT_EQ(split_ban_target("Ann"), (BanTargetParts{"Ann", "*"}));
}

TEST(NormalizeBanField, AppliesTheAddressRulesOnlyToAddresses) {
  struct Case {
    std::optional<std::string_view> value;
    bool is_address;
    std::string_view expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, false, "*"},
      {"", true, "*"},
      {" \t ", false, "*"},
      {"*", true, "*"},
      {"*.*", true, "*"},
      {"*.*.*", true, "*"},
      {"*.*", false, "*.*"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true, "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", false, "2001:0db8:0000:0000:0000:0000:0000:0001"},
      {"::1.2.3.4", true, "::102:304"},
      {"010.001.002.003", true, "010.001.002.003"},
      {" Mixed Case ", false, "mixed case"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ban_field(c.value, c.is_address), c.expected)
        << c.value.value_or("<absent>") << " address=" << c.is_address;
  }
}

TEST(NormalizeIpv6AddressOrCidr, GivesCanonicalAddressesAndMaskedNetworks) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases{
      {"2001:DB8:0:0:1::/64", "2001:db8::/64"},
      {"2001:db8::1/0128", "2001:db8::1/128"},
      {"2001:db8::ffff/0", "::/0"},
      {" 2001:db8::1 ", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"1:2:0:4:5:6:7:8", "1:2:0:4:5:6:7:8"},
      {"::", "::"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"2001:db8::/129", std::nullopt},
      {"2001:db8::/", std::nullopt},
      {"2001:db8::/+64", std::nullopt},
      {"2001:db8::/256", std::nullopt},
      {"2001:db8::/99999999999999999999", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"10.0.0.0/8", std::nullopt},
      {std::string_view("::1\0x", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ipv6_address_or_cidr(c.text), c.expected) << c.text;
  }
}

TEST(IsIpv6BanTarget, LooksAtTheAddressPartOnly) {
  EXPECT_TRUE(is_ipv6_ban_target("\"nick!2001:db8::1\""));
  EXPECT_FALSE(is_ipv6_ban_target("nick!10.0.0.1"));
  EXPECT_TRUE(is_ipv6_ban_target("2001:db8::/64"));
  EXPECT_FALSE(is_ipv6_ban_target("nick"));
}

TEST(IsIpPattern, TellsAddressPatternsFromNames) {
  EXPECT_TRUE(is_ip_pattern("10.*"));
  EXPECT_TRUE(is_ip_pattern("1.2.3.4-1.2.3.9"));
  EXPECT_TRUE(is_ip_pattern("::1"));
  EXPECT_FALSE(is_ip_pattern("10.0.0.0/8"));
  EXPECT_FALSE(is_ip_pattern("1234"));
  EXPECT_FALSE(is_ip_pattern("a.b"));
}

TEST(BanTargetKey, JoinsTheNormalPatterns) {
  EXPECT_EQ(ban_target_key(" Alice ", std::nullopt), "alice!*");
  EXPECT_EQ(ban_target_key(std::nullopt, "2001:DB8::1"), "*!2001:db8::1");
}

TEST(BanGlobMatches, MatchesCaseInsensitiveWildcards) {
  struct Case {
    std::string_view text;
    std::string_view pattern;
    bool expected;
  };
  const std::vector<Case> cases{
      {"alice", "al*", true},      {"ALICE", "a?ice", true},   {"alice", "*", false},
      {"*", "*", false},           {"*", "a*", false},         {"alice", "al", false},
      {"alice", "*e", true},       {"a*b", "a*b", true},       {"abcbcd", "a*bcd", true},
      {"abc", "a*c*", true},       {"abc", "a*d", false},      {"", "", true},
      {"\xCE\xA3", "\xCF\x83", true}, {"x", "**", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ban_glob_matches(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
  }
}

TEST(AddressMatchesPattern, ComparesByFamilyAndPrefix) {
  const IpAddress v4 = *parse_ip_address("10.1.2.3");
  const IpAddress v6 = *parse_ip_address("2001:db8::5");
  struct Case {
    const IpAddress& address;
    std::string_view pattern;
    AddressMatch expected;
  };
  const std::vector<Case> cases{
      {v4, "10.1.2.3", AddressMatch::Matches},
      {v4, " 10.1.2.3 ", AddressMatch::Matches},
      {v4, "10.1.2.4", AddressMatch::DoesNotMatch},
      {v4, "10.0.0.0/8", AddressMatch::Matches},
      {v4, "10.0.0.0/+8", AddressMatch::Matches},
      {v4, "11.0.0.0/8", AddressMatch::DoesNotMatch},
      {v4, "0.0.0.0/0", AddressMatch::Matches},
      {v4, "10.0.0.0/33", AddressMatch::NotAnAddressPattern},
      {v4, "10.0.0.0/256", AddressMatch::NotAnAddressPattern},
      {v4, "10.0.0.0/", AddressMatch::NotAnAddressPattern},
      {v4, "10.0.0.*", AddressMatch::NotAnAddressPattern},
      {v4, "2001:db8::/32", AddressMatch::DoesNotMatch},
      {v4, "::ffff:10.1.2.3", AddressMatch::DoesNotMatch},
      {v6, "2001:db8::/32", AddressMatch::Matches},
      {v6, "2001:db9::/32", AddressMatch::DoesNotMatch},
      {v6, "2001:db8::/129", AddressMatch::NotAnAddressPattern},
      {v6, "10.0.0.0/8", AddressMatch::DoesNotMatch},
      {v6, "2001:DB8::5", AddressMatch::Matches},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_matches_pattern(c.address, c.pattern), c.expected) << c.pattern;
  }
}

TEST(BanAddressMatches, UsesNetworksRangesOrGlobs) {
  struct Case {
    std::string_view address;
    std::string_view pattern;
    bool expected;
  };
  const std::vector<Case> cases{
      {"10.0.0.5", "10.0.0.*", true},
      {"10.0.0.10", "10.0.0.1-10.0.0.9", false},
      {"10.0.0.9", "10.0.0.1-10.0.0.9", true},
      {"10.0.0.1", "10.0.0.1-10.0.0.9", true},
      {"10.0.1.0", "10.0.0.1-10.0.0.9", false},
      {"2001:db8::5", "2001:db8::/32", true},
      {"2001:db8::5", "2001:db8::5", true},
      {" 2001:db8::5", "2001:db8::/32", false},
      {"10.0.0.5", "2001:db8::/32", false},
      {"10.0.0.5", "*", false},
      {"::ffff:10.0.0.5", "10.0.0.*", false},
      {"10.0.0.5", "10.0.0.0/8", false},
      {"10.0.0.5-x", "10.0.0.5-x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ban_address_matches(c.address, c.pattern), c.expected)
        << c.address << " ~ " << c.pattern;
  }
}

TEST(EscapeGlobFilter, EscapesBracketsAndKeepsWildcards) {
  EXPECT_EQ(escape_glob_filter(std::nullopt), "*");
  EXPECT_EQ(escape_glob_filter("Ab[1]"), "ab[[]1[]]");
  EXPECT_EQ(escape_glob_filter("a*"), "a*");
  EXPECT_EQ(escape_glob_filter(" X "), " x ");
  EXPECT_EQ(escape_glob_filter(""), "");
}

}  // namespace
}  // namespace korvane::bans

#include "settings/access_rules/access_rule_match.hpp"

#include <map>

#include <gtest/gtest.h>

namespace korvane::access_rules {
namespace {

PeerAddress ip(std::string_view text) {
  auto parsed = bans::parse_ip_address(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(PeerAddress{});
}

AccessVerdict only(AccessAction action) {
  AccessVerdict verdict;
  switch (action) {
    case AccessAction::deny_always: verdict.deny_always = true; break;
    case AccessAction::deny_bad_auth: verdict.deny_bad_auth = true; break;
    case AccessAction::clear_consent: verdict.clear_consent = true; break;
    case AccessAction::reflect_ban: verdict.reflect_ban = true; break;
  }
  return verdict;
}

TEST(AddressMatchesRuleValue, AddressesAndPrefixes) {
  const struct {
    std::string_view peer;
    std::string_view value;
    bool matches;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.4", "10.1.2.3", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.0.0.0/+8", true},
      {"200.1.2.3", "10.0.0.0/0", true},
      {"2001:db8::5", "2001:db8::/32", true},
      {"2001:db9::5", "2001:db8::/32", false},
      {"::1", "::/0", true},
      {"10.1.2.3", "::/0", false},  // families never mix
      {"::ffff:10.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "host.example", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(address_matches_rule_value(ip(tc.peer), tc.value), tc.matches)
        << tc.peer << " " << tc.value;
  }
}

TEST(EvaluateAccessRules, VerdictPerPeer) {
  const std::vector<AccessRule> rules = {
      {1, "10.0.0.0/8", true, 1},
      {2, " 10.9.9.9 ", true, 3},
      {3, "192.168.0.0/255.255.0.0", true, 2},
      {4, "172.16.0.1", false, 0},  // disabled
      {5, "not a value!", true, 0},  // no longer parses
      {6, "2001:db8::/32", true, 0},
      {7, "Relay.Example", true, 9},  // an unknown action byte denies always
      {8, "::ffff:203.0.113.0/120", true, 2},
  };
  const std::map<std::int64_t, std::vector<PeerAddress>> known = {
      {7, {ip("198.51.100.7"), ip("2001:db8:ffff::7")}}};
  const HostAddressResolver resolver = [&known](std::int64_t id) {
    auto found = known.find(id);
    return found == known.end() ? std::vector<PeerAddress>{} : found->second;
  };
  AccessVerdict both;
  both.deny_bad_auth = true;
  both.reflect_ban = true;
  const struct {
    std::string_view peer;
    AccessVerdict verdict;
  } cases[] = {
      {"10.1.1.1", only(AccessAction::deny_bad_auth)},
      {"10.9.9.9", both},
      {"192.168.44.1", only(AccessAction::clear_consent)},
      {"172.16.0.1", {}},
      {"2001:db8::1", only(AccessAction::deny_always)},
      {"198.51.100.7", only(AccessAction::deny_always)},  // through the resolved host name
      {"198.51.100.8", {}},
      // An IPv4-mapped peer is the IPv4 host it stands for ...
      {"::ffff:10.9.9.9", both},
      {"::ffff:198.51.100.7", only(AccessAction::deny_always)},
      // ... and still matches rules written for its IPv6 form.
      {"::ffff:203.0.113.9", only(AccessAction::clear_consent)},
      {"203.0.113.9", {}},
      // Other IPv6 forms that embed an IPv4 address are not that host.
      {"::10.9.9.9", {}},
      {"64:ff9b::10.9.9.9", {}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(match_access_rules(rules, ip(tc.peer), resolver), tc.verdict) << tc.peer;
  }
}

TEST(EvaluateAccessRules, HostRulesWithoutAddressesNeverMatch) {
  const std::vector<AccessRule> rules = {{1, "host.example", true, 0}};
  EXPECT_EQ(match_access_rules(rules, ip("10.0.0.1"), nullptr), AccessVerdict{});
  EXPECT_EQ(match_access_rules(rules, ip("10.0.0.1"),
                                  [](std::int64_t) { return std::vector<PeerAddress>{}; }),
            AccessVerdict{});
  // A host that resolves to a mapped address is reached by the plain IPv4 peer.
  EXPECT_EQ(match_access_rules(
                rules, ip("10.0.0.1"),
                [](std::int64_t) { return std::vector<PeerAddress>{ip("::ffff:10.0.0.1")}; }),
            only(AccessAction::deny_always));
}

}  // namespace
}  // namespace korvane::access_rules

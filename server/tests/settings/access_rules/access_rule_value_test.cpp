#include "settings/access_rules/access_rule_value.hpp"

#include <gtest/gtest.h>

namespace korvane::access_rules {
namespace {

constexpr auto Required = AccessRuleValueError::Required;
constexpr auto Invalid = AccessRuleValueError::Invalid;

TEST(ParseAccessRuleValue, KindsAndNormalForms) {
  const struct {
    std::string text;
    AccessRuleKind kind;
    std::string_view normal;
  } cases[] = {
      {" 10.0.0.1 ", AccessRuleKind::ipv4, "10.0.0.1"},
      {"2001:DB8:0:0:0:0:0:1", AccessRuleKind::ipv6, "2001:db8::1"},
      {"::FFFF:10.0.0.1", AccessRuleKind::ipv6, "::ffff:10.0.0.1"},
      {"10.0.0.0/8", AccessRuleKind::cidr, "10.0.0.0/8"},
      {"10.0.0.0/+8", AccessRuleKind::cidr, "10.0.0.0/8"},
      {"10.0.0.7 / 008", AccessRuleKind::cidr, "10.0.0.7/8"},  // host bits kept
      {"10.0.0.0/0", AccessRuleKind::cidr, "10.0.0.0/0"},
      {"2001:db8::/128", AccessRuleKind::cidr, "2001:db8::/128"},
      {"192.168.1.0/255.255.255.0", AccessRuleKind::netmask, "192.168.1.0/24"},
      {"192.168.1.0/0.0.0.0", AccessRuleKind::netmask, "192.168.1.0/0"},
      {"192.168.1.0/255.255.255.255", AccessRuleKind::netmask, "192.168.1.0/32"},
      {"Host.Example.COM", AccessRuleKind::hostname, "host.example.com"},
      {"a-b.c9", AccessRuleKind::hostname, "a-b.c9"},
      {"localhost", AccessRuleKind::hostname, "localhost"},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(61, 'd'),
       AccessRuleKind::hostname, ""},  // 253 bytes
  };
  for (const auto& tc : cases) {
    auto parsed = parse_access_rule_value(tc.text);
    ASSERT_TRUE(parsed.has_value()) << tc.text;
    EXPECT_EQ(parsed->kind, tc.kind) << tc.text;
    if (!tc.normal.empty()) {
      EXPECT_EQ(parsed->text, tc.normal) << tc.text;
    }
  }
}

TEST(ParseAccessRuleValue, Refusals) {
  const struct {
    std::string text;
    AccessRuleValueError error;
  } cases[] = {
      {"", Required},
      {" \t\xe3\x80\x80 ", Required},  // ideographic space is white space too
      {"10.0.0.0/33", Invalid},
      {"2001:db8::/129", Invalid},
      {"10.0.0.0/", Invalid},
      {"10.0.0.0/+", Invalid},
      {"10.0.0.0/-8", Invalid},
      {"10.0.0.0/256", Invalid},
      {"host/8", Invalid},
      {"192.168.1.0/255.0.255.0", Invalid},
      {"2001:db8::/255.255.255.0", Invalid},
      {"010.0.0.1", Invalid},  // not an address, no letter
      {"1234", Invalid},
      {"-a.example", Invalid},
      {"a-.example", Invalid},
      {"a..example", Invalid},
      {"a_b.example", Invalid},
      {"example.com.", Invalid},
      {"fe80::1%lo", Invalid},
      {std::string(64, 'a'), Invalid},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(62, 'd'),
       Invalid},  // 254 bytes
  };
  for (const auto& tc : cases) {
    auto parsed = parse_access_rule_value(tc.text);
    ASSERT_FALSE(parsed.has_value()) << tc.text << " gave " << parsed->text;
    EXPECT_EQ(parsed.error(), tc.error) << tc.text;
  }
  EXPECT_EQ(message(Required), "access rule value is required");
  EXPECT_EQ(message(Invalid), "access rule value is not a valid host, IP, CIDR, or netmask");
  EXPECT_EQ(access_rule_kind_word(AccessRuleKind::netmask), "netmask");
}

}  // namespace
}  // namespace korvane::access_rules

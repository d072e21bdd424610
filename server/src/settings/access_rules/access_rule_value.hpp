#pragma once
// The value of an access-control rule: a host name, an IPv4 or IPv6 address, an address with a
// CIDR prefix, or an IPv4 address with a dotted netmask; its check and normal form. Pure; the
// admin rule handlers, ban reflection and rule evaluation call it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvane::access_rules {

// In the order of the stored kind words.
enum class AccessRuleKind : std::uint8_t { hostname, ipv4, ipv6, cidr, netmask };

// "hostname", "ipv4", "ipv6", "cidr", "netmask": the `kind` column of the rules table.
std::string_view access_rule_kind_word(AccessRuleKind kind);

// The kind and the normal text: a host name in lower case, an address in its standard text
// form, a network as standard address, "/" and the prefix length (for a netmask the number of
// its one bits). Host bits of a network are kept.
struct AccessRuleValue {
  AccessRuleKind kind = AccessRuleKind::hostname;
  std::string text;
  friend bool operator==(const AccessRuleValue&, const AccessRuleValue&) = default;
};

enum class AccessRuleValueError : std::uint8_t { Required, Invalid };

// "access rule value is required", "access rule value is not a valid host, IP, CIDR, or netmask".
std::string_view message(AccessRuleValueError error);

// Trims white space; nothing left is Required. Then, in order: a whole address; an address,
// "/" and a prefix length ("+" allowed; at most 32 or 128) or, for IPv4, a dotted netmask of
// leading ones; else a host name below 254 bytes with an ASCII letter, of "."-separated labels
// of 1 to 63 ASCII letters, digits and "-" that neither begin nor end with "-".
[[nodiscard]] std::expected<AccessRuleValue, AccessRuleValueError> parse_access_rule_value(
    std::string_view text);

}  // namespace korvane::access_rules

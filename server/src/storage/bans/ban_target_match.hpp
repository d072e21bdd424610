#pragma once
// Whether a ban's patterns apply to a user name and a connection address: the case-insensitive
// wildcard match, the address-or-network test and the address-side rule of a ban. Pure; the ban
// store, login admission and the reflection of bans into the access rules call these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/bans/ban_target_address.hpp"

namespace korvane::bans {

// Case-insensitive match of the whole text, '*' standing for any run of characters and '?' for
// any one character. A text or a pattern that is exactly "*" matches nothing, so a ban side
// of "*" applies through the other side only. A '*' in the text matches a '*' in the pattern
// literally as well.
bool ban_glob_matches(std::string_view text, std::string_view pattern);

// The form in which ban_glob_matches compares a text that is already lower-cased
// (lowercase_full): its code points, each byte of an ill-formed sequence a value of its own
// above every code point. A '*' or '?' of the form comes only from that ASCII character.
std::u32string ban_glob_form(std::string_view lowered);

// The wildcard match of ban_glob_matches on two texts in ban_glob_form, without its "*" rule:
// the caller, which prepares patterns once, applies that rule.
bool ban_glob_form_matches(std::u32string_view text, std::u32string_view pattern);

enum class AddressMatch : std::uint8_t { Matches, DoesNotMatch, NotAnAddressPattern };

// Tests an address against a pattern that is an IPv4 or IPv6 address (equality within one
// family) or a network written address '/' prefix (the first prefix bits equal; "+" before the
// prefix is allowed). Other patterns are NotAnAddressPattern; so is a prefix above the
// family's width. An address of the other family than the pattern does not match.
AddressMatch address_matches_pattern(const IpAddress& address, std::string_view pattern);

// An address pattern as address_matches_pattern reads it: a plain address has the full width
// of its family as prefix. The prefix is not checked against the width.
struct AddressPattern {
  IpAddress network;
  unsigned prefix = 0;
};
std::optional<AddressPattern> parse_address_pattern(std::string_view pattern);

// A range pattern: two dotted quads joined by the first '-', nothing else, as numbers.
struct Ipv4Range {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};
std::optional<Ipv4Range> parse_ipv4_range(std::string_view pattern);

// The four bytes of an IPv4 address as a number, the first byte the most significant.
std::uint32_t ipv4_number(const IpAddress& address);

// Whether the address side of a ban applies to a connection address: an IPv6 address or
// network pattern by bits, a range of two dotted quads joined by '-' by numeric order (both
// ends included), anything else by ban_glob_matches on the address text.
bool ban_address_matches(std::string_view address, std::string_view pattern);

}  // namespace korvane::bans

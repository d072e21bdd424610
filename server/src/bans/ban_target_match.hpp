#pragma once
// Whether a ban's patterns apply to a user name and a connection address: the case-insensitive
// wildcard match, the address-or-network test and the address-side rule of a ban. Pure; the ban
// store, login admission and the reflection of bans into the access rules call these.

#include <cstdint>
#include <string_view>

#include "bans/ban_target_address.hpp"

namespace korvane::bans {

// Case-insensitive match of the whole text, '*' standing for any run of characters and '?' for
// any one character. A text or a pattern that is exactly "*" matches nothing, so a ban side
// of "*" applies through the other side only. A '*' in the text matches a '*' in the pattern
// literally as well.
bool ban_glob_matches(std::string_view text, std::string_view pattern);

enum class AddressMatch : std::uint8_t { Matches, DoesNotMatch, NotAnAddressPattern };

// Tests an address against a pattern that is an IPv4 or IPv6 address (equality within one
// family) or a network written address '/' prefix (the first prefix bits equal; "+" before the
// prefix is allowed). Other patterns are NotAnAddressPattern; so is a prefix above the
// family's width. An address of the other family than the pattern does not match.
AddressMatch address_matches_pattern(const IpAddress& address, std::string_view pattern);

// Whether the address side of a ban applies to a connection address: an IPv6 address or
// network pattern by bits, a range of two dotted quads joined by '-' by numeric order (both
// ends included), anything else by ban_glob_matches on the address text.
bool ban_address_matches(std::string_view address, std::string_view pattern);

}  // namespace korvane::bans

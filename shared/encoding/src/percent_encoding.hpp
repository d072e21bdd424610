#pragma once
// Percent-encoding of one URL component (a path segment or a query value) with the unreserved
// characters of URLs kept as they are. Pure; any code may call it.

#include <string>
#include <string_view>

namespace korvane::encoding {

// A-Z, a-z, 0-9, "-", ".", "_" and "~" kept; every other byte "%" and two upper-case hex digits.
std::string percent_encode_component(std::string_view text);

}  // namespace korvane::encoding

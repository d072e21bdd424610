#pragma once
// The wildcard matcher of the online listings: '?' one character, '*' any run of characters.

#include <string_view>

namespace korvane::session_registry {

// Both texts are lower-cased (full Unicode mapping) and compared code point by code point. An
// empty pattern matches only an empty text.
bool wildcard_match(std::string_view text, std::string_view pattern);

}  // namespace korvane::session_registry

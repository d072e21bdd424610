#pragma once
// The spellings a search keyword is matched in: as given, with half-width katakana raised to
// full width and with full-width katakana lowered to half width, each of those with full-width
// Latin letters and digits folded to ASCII and raised to full-width lower and upper case. The
// database's LIKE ignores ASCII case only, so the ASCII spelling covers both ASCII cases and the
// two full-width spellings both full-width cases. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::shares {

// The distinct spellings of the keyword (at most nine), in the order they are made.
std::vector<std::string> search_word_variants(std::string_view keyword);

// The text with each '%', '_' and '\' preceded by a backslash.
std::string escape_like_pattern(std::string_view text);

// The LIKE pattern of one spelling: '%', the escaped spelling, '%'.
std::string search_like_pattern(std::string_view spelling);

}  // namespace korvane::shares

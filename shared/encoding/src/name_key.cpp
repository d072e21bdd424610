#include "name_key.hpp"

#include <unicode/uchar.h>

#include "ascii_case.hpp"
#include "utf8.hpp"

namespace korvane::encoding {

namespace {

// The one character whose full lower-case mapping is more than one character:
// LATIN CAPITAL LETTER I WITH DOT ABOVE becomes "i" followed by COMBINING DOT ABOVE.
// Every other full mapping equals the simple one that u_tolower gives.
constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr std::string_view kCapitalIWithDotLower = "i\xCC\x87";

}  // namespace

std::string lowercase_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const std::int32_t cp = next_code_point(text, pos);
    if (cp == kInvalidUtf8) {
      out.append(text.substr(start, pos - start));
    } else if (cp == kCapitalIWithDot) {
      out.append(kCapitalIWithDotLower);
    } else {
      append_utf8(out, static_cast<char32_t>(u_tolower(cp)));
    }
  }
  return out;
}

bool same_name_key(std::string_view a, std::string_view b) {
  // On ASCII the key only folds A to Z, which the plain comparison does in place.
  if (is_ascii(a) && is_ascii(b)) return equal_ignoring_ascii_case(a, b);
  return lowercase_chars(a) == lowercase_chars(b);
}

}  // namespace korvane::encoding

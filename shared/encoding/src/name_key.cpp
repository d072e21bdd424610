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

constexpr bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `text` holds, at `pos`, a well-formed character of U+3000 to U+9FFF (lead bytes 0xE3
// to 0xE9): CJK punctuation, kana and ideographs, none of which has a lower-case mapping, so
// the fold keeps them without a lookup.
bool is_caseless_cjk_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  return lead >= 0xE3 && lead <= 0xE9 && text.size() - pos >= 3 && is_continuation_byte(text[pos + 1]) &&
         is_continuation_byte(text[pos + 2]);
}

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
    if (is_caseless_cjk_at(text, pos)) {
      out.append(text.substr(pos, 3));
      pos += 3;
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

#include "utf8.hpp"

#include <cstring>

namespace korvane::encoding {

bool is_valid_utf8(std::string_view text) {
  // Names, keys and most message texts are ASCII: their leading ASCII is checked eight bytes at
  // a time, and only from the first word with a byte of 0x80 or more on code point by code point.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t pos = 0;
  for (; text.size() - pos >= sizeof(std::uint64_t); pos += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (next_code_point(text, pos) == kInvalidUtf8) {
      return false;
    }
  }
  return true;
}

}  // namespace korvane::encoding

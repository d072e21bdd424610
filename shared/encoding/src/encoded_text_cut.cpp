#include "encoded_text_cut.hpp"

#include <algorithm>

#include "cp932.hpp"

namespace korvane::encoding {

std::string_view truncate_encoded_text(std::string_view encoded, std::size_t limit, bool utf8) {
  const std::size_t most = std::min(limit, encoded.size());
  if (most == encoded.size()) return encoded;
  if (utf8) {
    // The byte at the cut starts the next character unless it continues the one before it.
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(encoded[end]) & 0xC0) == 0x80) --end;
    return encoded.substr(0, end);
  }
  // CP932 can only be read from the front: a trail byte may look like a lead byte.
  std::size_t pos = 0;
  while (pos < most) {
    const std::size_t width = is_cp932_lead_byte(static_cast<unsigned char>(encoded[pos])) ? 2 : 1;
    if (pos + width > most) break;
    pos += width;
  }
  return encoded.substr(0, pos);
}

}  // namespace korvane::encoding

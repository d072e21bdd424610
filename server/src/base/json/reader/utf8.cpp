#include "base/json/reader/utf8.hpp"

namespace korvane::json {

Utf8Sequence check_utf8_sequence(std::string_view text, std::size_t at) {
  using Status = Utf8Sequence::Status;
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t follow = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {Status::invalid, 1};
  }
  for (std::size_t k = 1; k <= follow; ++k) {
    if (at + k >= text.size()) return {Status::truncated, text.size() - at};
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) {
      return {Status::invalid, k + 1};
    }
  }
  return {Status::valid, follow + 1};
}

}  // namespace korvane::json

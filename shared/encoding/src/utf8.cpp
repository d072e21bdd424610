#include "utf8.hpp"

namespace korvane::encoding {

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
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

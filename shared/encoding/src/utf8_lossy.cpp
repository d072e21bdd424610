#include "utf8_lossy.hpp"

#include "cp932.hpp"
#include "utf8.hpp"

namespace korvane::encoding {

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      out.push_back(bytes[start]);
    } else if (next_code_point(bytes, pos) == kInvalidUtf8) {
      append_utf8(out, U'\uFFFD');
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string decode_leniently(std::string_view bytes, bool utf8) {
  if (!utf8) {
    if (auto text = decode_cp932_text(bytes)) return std::move(*text);
  }
  return decode_utf8_lossy(bytes);
}

}  // namespace korvane::encoding

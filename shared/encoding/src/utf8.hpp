#pragma once
// UTF-8 reading and writing shared by the codecs and text helpers of this library and by the
// wire-text builders: one code point at a time, with ill-formed input reported, never replaced.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace korvane::encoding {

// Marks an ill-formed sequence in next_code_point's result.
inline constexpr std::int32_t kInvalidUtf8 = -1;

// Reads the code point starting at `pos` and moves `pos` past it. An ill-formed sequence
// (overlong form, surrogate, stray trail byte, cut-off character, value above U+10FFFF)
// gives kInvalidUtf8 and moves `pos` past its longest ill-formed prefix (at least one byte).
// Requires pos < text.size().
inline std::int32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  UChar32 c = 0;
  U8_NEXT(s, pos, length, c);
  return c < 0 ? kInvalidUtf8 : c;
}

// Appends the UTF-8 form of a valid code point.
inline void append_utf8(std::string& out, char32_t cp) {
  char buffer[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, cp);
  out.append(buffer, n);
}

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace korvane::encoding

#pragma once
// The value of one hexadecimal digit, for every reader of hexadecimal text (tokens, percent
// escapes, ids, digests, /proc fields, JSON escapes, SQL blob literals). Pure and constexpr; any
// code may call it.

#include <array>
#include <cstdint>

namespace korvane::encoding {

// Which letters a reader takes as digits: most take 'a'..'f' and 'A'..'F'; a text this server
// writes itself in lower case and reads back exactly (a digest) refuses 'A'..'F'.
enum class HexLetters : std::uint8_t { either_case, lower_case };

namespace hex_digits_detail {

// One load per digit: stored rows decode their blob literals through it on every page read.
inline constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

}  // namespace hex_digits_detail

// 0..15 for a hexadecimal digit, -1 for any other byte ('A'..'F' included under lower_case).
[[nodiscard]] constexpr int hex_digit_value(char c, HexLetters letters = HexLetters::either_case) noexcept {
  if (letters == HexLetters::lower_case && c >= 'A' && c <= 'F') return -1;
  return hex_digits_detail::kValues[static_cast<unsigned char>(c)];
}

}  // namespace korvane::encoding

#pragma once
// The lookup tables of the strict CP932 codec: the jis0208 pointer-to-code-point array and
// the per-code-point encode table built from it with the encoder's single-byte rules.
// Internal to the codec (cp932.cpp) and its tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::encoding::cp932_tables {

// 60 lead bytes (0x81-0x9F, 0xE0-0xFC) times 188 trail bytes (0x40-0x7E, 0x80-0xFC).
inline constexpr std::size_t kPointerCount = 11280;
// Pointers of the user-defined area: they decode to U+E000.. but are never written.
inline constexpr std::size_t kUserDefinedFirst = 8836;
inline constexpr std::size_t kUserDefinedLast = 10715;
inline constexpr char32_t kUserDefinedBase = 0xE000;

inline constexpr bool is_trail_byte(std::uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The pointer of a lead byte (is_cp932_lead_byte) and a trail byte (is_trail_byte).
inline constexpr std::size_t pointer_of(std::uint8_t lead, std::uint8_t trail) {
  const std::size_t row = lead - (lead < 0xA0 ? 0x81u : 0xC1u);
  const std::size_t cell = trail - (trail < 0x7F ? 0x40u : 0x41u);
  return row * 188 + cell;
}

// The two-byte code (lead * 256 + trail) of a pointer below kPointerCount.
inline constexpr std::uint16_t code_of(std::size_t pointer) {
  const std::size_t row = pointer / 188;
  const std::size_t cell = pointer % 188;
  const std::size_t lead = row + (row < 0x1F ? 0x81 : 0xC1);
  const std::size_t trail = cell + (cell < 0x3F ? 0x40 : 0x41);
  return static_cast<std::uint16_t>(lead << 8 | trail);
}

// Pointer -> code point, 0 where the index has no character (the user-defined area included).
std::span<const std::uint16_t, kPointerCount> jis0208_decode_table();

// For every BMP code point from U+0080 up, the code that the encoder writes: 0 when it has
// none, a value below 0x100 for a single byte, otherwise a two-byte code as from code_of.
// ASCII code points are bytes of the same value and are not looked up here.
const std::array<std::uint16_t, 0x10000>& bmp_encode_table();

}  // namespace korvane::encoding::cp932_tables

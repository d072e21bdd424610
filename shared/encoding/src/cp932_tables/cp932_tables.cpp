#include "cp932_tables/cp932_tables.hpp"

namespace korvane::encoding::cp932_tables {

namespace {

struct Jis0208EncodePair {
  std::uint16_t code_point;
  std::uint16_t pointer;
};

// kJis0208Decode, and kJis0208Encode: one (code point, pointer) pair per encodable code
// point, the first pointer of a code point, pointers 8272-8835 left out.
#include "cp932_tables/cp932_tables.inc"

static_assert(kJis0208PointerCount == kPointerCount);

constexpr std::array<std::uint16_t, 0x10000> make_encode_table() {
  std::array<std::uint16_t, 0x10000> table{};
  for (const auto& pair : kJis0208Encode) table[pair.code_point] = code_of(pair.pointer);
  // The single-byte rules come before the index, so they overwrite any index entry.
  table[0x0080] = 0x80;
  table[0x00A5] = 0x5C;  // YEN SIGN is written as the byte that decodes to a backslash
  table[0x203E] = 0x7E;  // OVERLINE likewise as the tilde byte
  for (char32_t cp = 0xFF61; cp <= 0xFF9F; ++cp) {
    table[cp] = static_cast<std::uint16_t>(cp - 0xFF61 + 0xA1);  // half-width katakana
  }
  // MINUS SIGN is written as FULLWIDTH HYPHEN-MINUS (0x817C); 0x817C itself decodes to U+FF0D.
  table[0x2212] = table[0xFF0D];
  return table;
}

// Built at compile time, so lookups need no initialisation guard.
constexpr std::array<std::uint16_t, 0x10000> kEncodeTable = make_encode_table();

}  // namespace

std::span<const std::uint16_t, kPointerCount> jis0208_decode_table() { return kJis0208Decode; }

const std::array<std::uint16_t, 0x10000>& bmp_encode_table() { return kEncodeTable; }

}  // namespace korvane::encoding::cp932_tables

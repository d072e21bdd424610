#pragma once
// ASCII case: only the letters A to Z and a to z fold into each other, every other byte (UTF-8
// sequences included) stands for itself. For protocol words, header and variable names, host
// names, codes and other ASCII identifiers; user names compare under the full fold of
// name_key.hpp instead. Pure; any code may call it.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::encoding {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Eight bytes at once, each as ascii_lower would give it, for callers that fold or compare long
// texts a word at a time. No sum crosses from one byte into the next, so the byte order of the
// word does not matter.
constexpr std::uint64_t ascii_lower_word(std::uint64_t word) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::uint64_t low = word & ~kHighBits;
  const std::uint64_t from_a = low + 0x3f3f3f3f3f3f3f3fULL;  // high bit set from 'A' (0x41) up
  const std::uint64_t past_z = low + 0x2525252525252525ULL;  // high bit set past 'Z' (0x5A)
  const std::uint64_t capitals = from_a & ~past_z & ~word & kHighBits;
  return word | (capitals >> 2);  // 0x80 >> 2 is the 0x20 between a capital and its small letter
}

// The text with every ASCII capital made small.
std::string ascii_lowercase(std::string_view text);

// Whether every byte is ASCII (below 0x80).
bool is_ascii(std::string_view text) noexcept;

// The same length and the same bytes once ASCII capitals are made small.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace korvane::encoding

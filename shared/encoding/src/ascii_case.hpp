#pragma once
// ASCII case: only the letters A to Z and a to z fold into each other, every other byte (UTF-8
// sequences included) stands for itself. For protocol words, header and variable names, host
// names, codes and other ASCII identifiers; user names compare under the full fold of
// name_key.hpp instead. Pure; any code may call it.

#include <string>
#include <string_view>

namespace korvane::encoding {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with every ASCII capital made small.
std::string ascii_lowercase(std::string_view text);

// Whether every byte is ASCII (below 0x80).
bool is_ascii(std::string_view text) noexcept;

// The same length and the same bytes once ASCII capitals are made small.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace korvane::encoding

#include "base/os_datetime/decimal_octet.hpp"

namespace korvane::os_datetime {
namespace {

bool inside_character(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
}

}  // namespace

std::optional<std::uint8_t> parse_decimal_octet(std::string_view text, std::size_t start, std::size_t end) {
  if (end < start || end > text.size()) return std::nullopt;
  if (inside_character(text, start) || inside_character(text, end)) return std::nullopt;
  std::string_view digits = text.substr(start, end - start);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace korvane::os_datetime

#pragma once
// What the FaceNap file readers share: the layout a users or channels file is written in, the
// field splitter of those two files, the trim of control bytes and blanks, and the number and
// address forms their fields use. Pure; the readers of this module call them.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::facenap {

// Which server wrote a users or channels file, told by the field count of its data lines.
enum class FaceNapLayout : std::uint8_t { FaceNap = 0, SlavaNap = 1, None = 2 };

// The bytes without every byte from 0x00 to 0x20 at both ends.
std::string_view trim_control_bytes(std::string_view bytes);

// The fields of one line (without its line end), split at spaces; a field that opens with a
// double quote runs to the next one, and the enclosing quotes are not part of it. Tabs and other
// control bytes inside a field stay. Views into the line; nothing is decoded.
std::vector<std::string_view> split_facenap_fields(std::string_view line);
// The same into `fields` (cleared first), so that a reader of many lines reuses one buffer.
void split_facenap_fields_into(std::string_view line, std::vector<std::string_view>& fields);
// The same for a line inside a larger buffer: the `readable` bytes from the line's start (at
// least its size) may be read, so that its last bytes need not be copied out to be compared
// sixteen at a time. The fields are the same as the line alone gives.
void split_facenap_fields_into(std::string_view line, std::size_t readable, std::vector<std::string_view>& fields);

// How many LF bytes the text holds, sixteen bytes compared at a time.
std::size_t count_line_feeds(std::string_view text);

// One or more bytes, every one an ASCII digit.
bool is_ascii_digits(std::string_view text);

// One or more ASCII digits and nothing else, a value up to 2^63 - 1. Inline: a users line has
// seven of these fields, and the call would cost more than the few digits.
[[gnu::always_inline]] inline std::optional<std::uint64_t> parse_plain_decimal(std::string_view text) {
  constexpr std::uint64_t kCountLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Eighteen digits stay below 2^63 - 1 whatever they are: only the digits after them are
  // checked against the limit.
  constexpr std::size_t kUncheckedDigits = 18;
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const std::size_t unchecked = std::min(text.size(), kUncheckedDigits);
  for (std::size_t i = 0; i < unchecked; ++i) {
    const auto digit = static_cast<unsigned>(text[i] - '0');
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  for (std::size_t i = unchecked; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(text[i] - '0');
    if (digit > 9) return std::nullopt;
    // A value past 2^63 - 1 is refused before it could overflow.
    if (value > (kCountLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An optional '+', one or more ASCII digits, a value up to 2^63 - 1.
[[gnu::always_inline]] inline std::optional<std::uint64_t> parse_count_field(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_plain_decimal(text);
}

// An optional '+' or '-' and one or more ASCII digits, within the signed 64-bit range. Inline,
// as the counts are: a FaceNap users line has one.
[[gnu::always_inline]] inline std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!negative) {
    const auto value = parse_plain_decimal(text);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
  }
  // The one value below -(2^63 - 1).
  if (text == "9223372036854775808") return std::numeric_limits<std::int64_t>::min();
  const auto magnitude = parse_plain_decimal(text);
  if (!magnitude) return std::nullopt;
  return -static_cast<std::int64_t>(*magnitude);
}

using Ipv4Octets = std::array<std::uint8_t, 4>;

// Four decimal parts 0 to 255 separated by dots, none with a leading zero, nothing else: the
// form dotted_quad_text writes. Inline: every users line has one.
[[gnu::always_inline]] inline std::optional<Ipv4Octets> parse_canonical_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  // The octets in the order they lie in memory, gathered in a register: four byte stores read
  // back as one word would stall on each line.
  std::uint32_t octets = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  for (std::size_t part = 0; part < 4; ++part) {
    const char* digits = at;
    unsigned value = 0;
    while (at != end && *at >= '0' && *at <= '9') {
      value = value * 10 + static_cast<unsigned>(*at - '0');
      if (++at - digits > 3) return std::nullopt;
    }
    if (at == digits || (at - digits > 1 && *digits == '0') || value > 255) return std::nullopt;
    if constexpr (std::endian::native == std::endian::little) {
      octets |= value << (8 * part);
    } else {
      octets |= value << (8 * (3 - part));
    }
    // Three parts end at a dot, the last at the end of the text.
    if (part < 3) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    } else if (at != end) {
      return std::nullopt;
    }
  }
  return std::bit_cast<Ipv4Octets>(octets);
}

}  // namespace korvane::facenap

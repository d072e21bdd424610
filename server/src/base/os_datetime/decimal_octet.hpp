#pragma once
// One short run of decimal digits read as an unsigned 8-bit number: the day, hour, minute and
// second fields of a certificate time. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::os_datetime {

// The characters from `start` up to `end` (byte offsets): one optional leading "+", then only
// ASCII digits (leading zeros allowed), at most 255. Nothing for a reversed or outside range, a
// range that starts or ends inside a multi-byte character, an empty range or a lone sign.
std::optional<std::uint8_t> parse_decimal_octet(std::string_view text, std::size_t start, std::size_t end);

}  // namespace korvane::os_datetime

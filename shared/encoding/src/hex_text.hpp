#pragma once
// Lower-case hexadecimal text of bytes (digests, fingerprints, proofs, ids). Pure; any code may
// call it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::encoding {

// Two digits per byte, high nibble first, from "0123456789abcdef" ("0a", never "a").
std::string encode_hex_lower(std::span<const std::uint8_t> bytes);
std::string encode_hex_lower(std::string_view bytes);

// The hyphenated lower-case text of a 16-byte id: 8-4-4-4-12 hex digits.
std::string format_hyphenated_uuid(std::span<const std::uint8_t, 16> bytes);

}  // namespace korvane::encoding

#pragma once
// Lower-case hexadecimal text of bytes (digests, fingerprints, proofs). Pure; any code may
// call it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::encoding {

// Two digits per byte, high nibble first, from "0123456789abcdef" ("0a", never "a").
std::string encode_hex_lower(std::span<const std::uint8_t> bytes);
std::string encode_hex_lower(std::string_view bytes);

}  // namespace korvane::encoding

#pragma once
// Cutting text that is already in a wire encoding (UTF-8, or CP932) to a byte limit without
// splitting a character. Pure; any code may call it.

#include <cstddef>
#include <string_view>

namespace korvane::encoding {

// The longest prefix of `encoded` of at most `limit` bytes that ends on a whole character: a
// UTF-8 cut never falls before a continuation byte; a CP932 cut keeps every lead byte
// (is_cp932_lead_byte) with the byte after it, so a lead byte whose pair would pass the limit
// is left out. Bytes are not checked for validity.
std::string_view truncate_encoded_text(std::string_view encoded, std::size_t limit, bool utf8);

}  // namespace korvane::encoding

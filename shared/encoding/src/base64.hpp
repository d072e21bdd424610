#pragma once
// Base64 in the two alphabets the server speaks: standard (RFC 4648 section 4, "+" and "/",
// padded with "=") and URL-safe (section 5, "-" and "_", without padding). Readings are strict:
// no white space, no stray bits in the last group, padding only where the form has it. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::encoding {

std::string encode_base64(std::string_view bytes);
// Canonical standard Base64 with padding; none for anything else.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

std::string encode_base64url(std::string_view bytes);
// Canonical URL-safe Base64 without padding (an "=" anywhere refuses the text).
[[nodiscard]] std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace korvane::encoding

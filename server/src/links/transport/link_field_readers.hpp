#pragma once
// The small readers that link message decoders share: integer literals (decimal or
// hexadecimal, 64-bit), the lenient readers whose failure is a default, host-and-port texts,
// and the transcoding of a payload's leading text fields for another encoding. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::server_link_transport {

// An optional sign, then "$", "0x", "0X", "x" or "X" and hexadecimal digits, or decimal digits.
// Decimal must fit a signed 64-bit value; a positive hexadecimal value may use all 64 bits (its
// bit pattern is the result); a negative one's magnitude is at most 2^63.
std::optional<std::int64_t> parse_link_integer_literal(std::string_view text);
// Signed 64-bit decimal, optional sign; none when invalid or out of range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// The same; 0 when invalid.
std::int64_t parse_lenient_i64(std::string_view text);
// The same, its low 32 bits.
std::int32_t parse_lenient_i32(std::string_view text);
// Argument n read as parse_lenient_i64 reads it; none when missing, invalid or beyond 32 bits.
std::optional<std::int32_t> optional_i32_arg(const std::vector<std::string>& arguments, std::size_t n);
// A user level 0 to 5 as records carry it; anything else (an invalid text too) is 1, User.
std::int64_t parse_link_level(std::string_view text);
// An unsigned 16-bit decimal with one optional "+" (leading zeros allowed); none otherwise.
std::optional<std::uint16_t> parse_link_port(std::string_view text);

// "[host]:port" or "host:port" (the last colon); the port 1 to 65535.
std::optional<std::pair<std::string, std::uint16_t>> parse_bracketed_host_port(std::string_view text);

struct LinkServerAddress {
  std::string host;  // ASCII lower-case
  std::uint16_t port = 8888;
  bool valid = true;
};
// A server address as link handlers read it: the host before the first colon, at most five
// characters of port after it (8888 when empty or not a number, invalid above 65535).
LinkServerAddress parse_link_server_address(std::string_view text);

// a, one space, b; either alone when the other is empty.
std::string join_with_space(std::string_view a, std::string_view b);

// The first prefix_length bytes re-encoded from one text encoding to the other, the rest
// unchanged; a copy when both are the same; none when the payload is shorter or a side fails.
std::optional<std::string> transcode_payload_prefix(std::string_view payload, bool from_utf8,
                                                    std::size_t prefix_length, bool to_utf8);

}  // namespace korvane::server_link_transport

#pragma once
// The strict CP932 codec: the WHATWG "Shift_JIS" mapping in both directions, with nothing ever
// replaced, escaped or dropped. Text inside the server is UTF-8; any code may call these.

#include <expected>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cp932_error.hpp"

namespace korvane::encoding {

// 0x81-0x9F and 0xE0-0xFC begin a two-byte character; every other byte is a one-byte
// character (0x80, 0xA0-0xDF and 0xFD-0xFF included, whether or not they decode).
constexpr bool is_cp932_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// CP932 bytes to UTF-8 text. Malformed input (a byte that is no character, a lead byte without
// a valid trail byte, a pair with no character) is InvalidCp932. The user-defined area
// (lead bytes 0xF0-0xF9) decodes to U+E000-U+E757. InputTooLarge only when three times the
// input length overflows, which no input held in memory can reach.
[[nodiscard]] std::expected<std::string, Cp932Error> decode_cp932_text(std::string_view bytes);

// The same, written into `out`, which must hold at least three times bytes.size() (InputTooLarge
// otherwise): the number of bytes written. For a caller that decodes many short texts through
// one buffer of its own; after a refusal `out` may hold part of the text.
[[nodiscard]] std::expected<std::size_t, Cp932Error> decode_cp932_into(std::string_view bytes, std::span<char> out);

// True exactly when decode_cp932_text would accept the bytes; builds no text.
bool is_valid_cp932(std::string_view bytes);

// UTF-8 text to CP932 bytes. A character without a CP932 code, including every character of
// the user-defined area, is UnrepresentableCp932; so is input that is not well-formed UTF-8,
// since it holds no character to write. The output is never longer than the input, so
// InputTooLarge cannot occur here.
[[nodiscard]] std::expected<std::string, Cp932Error> encode_cp932_text(std::string_view text);

// The same, written into `out`, which must hold at least text.size() bytes (InputTooLarge
// otherwise): the number of bytes written. For a caller that keeps the bytes in a buffer of its
// own, such as a secret; after a refusal `out` may hold part of the text.
[[nodiscard]] std::expected<std::size_t, Cp932Error> encode_cp932_into(std::string_view text,
                                                                       std::span<char> out);

// Whether the bytes are valid CP932 that the encoder would write back byte for byte: false for
// malformed input and for input that uses a non-canonical code for a character (for example
// 0x8790, whose character the encoder writes as 0x81E0, or any character of the user-defined
// area). Checks each character in place and allocates nothing.
bool is_canonical_cp932(std::string_view bytes);

// The text of canonical CP932 bytes (is_canonical_cp932), in one allocation of its exact size;
// none for any other input.
std::optional<std::string> decode_canonical_cp932(std::string_view bytes);

}  // namespace korvane::encoding

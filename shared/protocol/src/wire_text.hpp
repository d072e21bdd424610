#pragma once
// Wire text: turns server text (UTF-8) into payload bytes in a session's wire encoding (CP932
// unless the session speaks UTF-8), cuts a text body at a character boundary so that a payload
// fits a byte limit, and decides whether a text can travel as a link argument. Pure; any code
// may call these.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "cp932_error.hpp"

namespace korvane::protocol {

using encoding::Cp932Error;

// Strict CP932 bytes of the text, as an immutable shared buffer.
[[nodiscard]] std::expected<Bytes, Cp932Error> encode_cp932_bytes(std::string_view text);

// The text in a session's wire encoding: with `utf8` a copy of the UTF-8 bytes (never fails),
// otherwise encode_cp932_bytes.
[[nodiscard]] std::expected<Bytes, Cp932Error> encode_wire_text(std::string_view text, bool utf8);

enum class TextFrameError : std::uint8_t {
  Unencodable,  // the text has no form in the session's encoding
  TooLarge,     // its payload is above the frame limit (or the limit above the wire's)
};
// Appends to `out` the frame of `type` whose payload is the text in the session's wire encoding:
// the bytes encode_frame_bytes gives for encode_wire_text's payload, written straight into `out`.
// On a refusal `out` is as it was.
[[nodiscard]] std::expected<void, TextFrameError> append_text_frame(std::string& out, std::uint16_t type,
                                                                    std::string_view text, bool utf8,
                                                                    std::size_t max_payload);

// Like encode_wire_text, as an owned byte string; none when the text cannot be encoded.
std::optional<std::string> encode_client_text_owned(std::string_view text, bool utf8);

// The text that bytes in a peer's wire encoding carry: valid UTF-8 copied when `utf8`, else
// strict CP932 decoding; none for any invalid sequence.
std::optional<std::string> decode_wire_text(std::string_view bytes, bool utf8);

// prefix + the longest run of whole CP932 characters from the start of `body` that fits +
// suffix, within `limit` bytes. A lead byte (0x81-0x9F, 0xE0-0xFC) always keeps its trail
// byte; a lead byte that ends the body is dropped. None when prefix and suffix alone exceed
// the limit.
std::optional<Bytes> assemble_truncated_cp932_payload(std::string_view prefix,
                                                      std::string_view suffix,
                                                      std::string_view body, std::size_t limit);

// The prefix and suffix texts encoded for the session, with `body` (already in the session's
// wire encoding) between them, cut to fit `limit` bytes at a character boundary of that
// encoding. A body that is not valid in that encoding is cut by bytes. None when the prefix
// or suffix cannot be encoded or the two alone exceed the limit.
std::optional<Bytes> encode_fields_with_truncated_body(std::string_view prefix,
                                                       std::string_view suffix,
                                                       std::string_view body, bool utf8,
                                                       std::size_t limit);

// Whether a text can be sent as one argument of a link message; arguments are quoted but
// never escaped, so only Usable may be sent.
enum class LinkTextClass : std::uint8_t {
  Control = 0,      // holds a control character (U+0000-U+001F, U+007F-U+009F)
  DoubleQuote = 1,  // holds a double quote
  NotCp932 = 2,     // cannot be encoded in strict CP932
  Usable = 255,
};

// Checks in that order: a text with a tab and a quote is Control.
LinkTextClass classify_link_text_argument(std::string_view text);

}  // namespace korvane::protocol

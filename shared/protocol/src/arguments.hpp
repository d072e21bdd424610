#pragma once
// Argument lists: how a payload is cut into space-separated, optionally quoted arguments, how
// encoders write them, and the integer parsers that message fields use. Pure functions over
// bytes; safe in CP932 and UTF-8 alike, since 0x20 and 0x22 never occur inside a multi-byte
// character of either.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "bytes.hpp"

namespace korvane::protocol {

// Byte offsets [start, end) of one argument in its payload.
struct ArgumentSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - start; }
  friend bool operator==(const ArgumentSpan&, const ArgumentSpan&) = default;
};

// Most messages have a handful of arguments: their spans stay inline, without an allocation.
inline constexpr std::size_t kInlineArguments = 8;
using ArgumentSpans = boost::container::small_vector<ArgumentSpan, kInlineArguments>;

// Cuts a payload into arguments. Never fails: malformed quoting is absorbed by the rules.
ArgumentSpans split_arguments(std::string_view payload);
// The first `count` of those arguments (fewer when the payload has fewer), cut without reading
// past the last of them: a decoder that takes the rest of a long text as one field splits none
// of its words.
ArgumentSpans split_first_arguments(std::string_view payload, std::size_t count);

// The span from argument n (counting from 0) to the end of the payload, as a trailing
// free-text field reads it; none when there is no argument n.
std::optional<ArgumentSpan> find_argument_span(std::string_view payload, std::size_t n);

// The arguments of a payload as shared slices of it.
std::vector<Bytes> split_argument_bytes(const Bytes& payload);

// The rest of the payload from argument n as a shared slice, or none.
std::optional<Bytes> argument_rest(const Bytes& payload, std::size_t n);

// The words of a payload split at runs of ASCII white space (TAB, LF, FF, CR, space); double
// quotes are ordinary bytes and empty words are skipped. At most max_words are returned. The
// commands read this way have a few words, which stay inline.
inline constexpr std::size_t kInlineWords = 10;
using WordList = boost::container::small_vector<Bytes, kInlineWords>;
WordList split_ascii_words(const Bytes& payload,
                           std::size_t max_words = static_cast<std::size_t>(-1));

bool is_ascii_whitespace(unsigned char byte);

// Writers, into a std::string or a FrameBuilder (frame.hpp). Each adds one separating space
// first when the buffer is not empty.
template <class Buffer>
void push_argument(Buffer& buffer, std::string_view text) {
  if (!buffer.empty()) buffer.push_back(' ');
  buffer.append(text);
}

template <class Buffer>
void push_quoted_argument(Buffer& buffer, std::string_view text) {
  if (!buffer.empty()) buffer.push_back(' ');
  buffer.push_back('"');
  buffer.append(text);
  buffer.push_back('"');
}

template <class Buffer>
void push_decimal_argument(Buffer& buffer, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  push_argument(buffer, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

// A quoted argument followed by one space (no separator before it).
template <class Buffer>
void append_quoted_argument(Buffer& buffer, std::string_view text) {
  buffer.push_back('"');
  buffer.append(text);
  buffer.append("\" ");
}

// Two double quotes for an empty or blank text, the text in double quotes when it holds a
// space, the text itself otherwise. Nothing is escaped.
std::string quote_wire_argument(std::string_view text);

// "+$10", "0x1f", "X1F", "-2147483648", "007": the 32-bit two's-complement pattern of the
// value, or none.
std::optional<std::uint32_t> parse_integer_literal(std::string_view text);
std::uint32_t parse_integer_or_default(std::string_view text, std::uint32_t fallback);

enum class DecimalRefusal {
  NotDecimal,  // empty, a byte that is not a digit, or a leading zero
  OutOfRange,  // 0, or above 2147483647
};

// A positive decimal number in canonical form (1 to 2147483647).
[[nodiscard]] std::expected<std::uint32_t, DecimalRefusal> parse_decimal_integer(
    std::string_view text);

// A user level as a digit 0 to 5 or a level word (leech, user, moderator, admin or
// administrator, elite, console; ASCII letters in any case); -1 for anything else.
int parse_level_word(std::string_view word);

}  // namespace korvane::protocol

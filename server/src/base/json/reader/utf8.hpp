#pragma once
// Strict UTF-8 checking shared by the reader and the writer of the JSON layer: no overlong
// forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::json {

struct Utf8Sequence {
  enum class Status : std::uint8_t { valid, invalid, truncated };
  Status status;
  // valid: the sequence's length; invalid: the bytes up to and including the offending one.
  std::size_t length;
};

// Checks the sequence whose lead byte (0x80 or above) is text[at].
Utf8Sequence check_utf8_sequence(std::string_view text, std::size_t at);

}  // namespace korvane::json

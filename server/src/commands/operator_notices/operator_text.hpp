#pragma once
// Small text helpers of the operator commands: optional texts and replies of the ban commands,
// finding a name in a list by its name key, and lines the server says in a channel. Pure; any
// thread. (Grouped numbers, ban durations and help lists are protocol_text's; argument quoting
// is protocol::quote_wire_argument; the answer normalisation is the login consent store's.)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "name_key.hpp"

namespace korvane::operator_notices {

// None and the empty text become none.
std::optional<std::string> non_empty_text(std::optional<std::string> text);

// The local date-time text of an expiry; the UTC text when no local time is available; a time
// past the year 9999 is shown as its last second. None stays none.
std::optional<std::string> format_optional_expiry(std::optional<std::int64_t> unix_seconds);

// 404 with the text (already in the recipient's encoding); none for none or an unbuildable frame.
std::optional<protocol::Bytes> encode_optional_error_reply(std::optional<std::string_view> text,
                                                           std::size_t max_payload);

// The first name whose name key equals `folded_key`; `begin` is left after the match (or at the
// end).
template <class Iterator>
std::optional<Iterator> position_of_nick(Iterator& begin, Iterator end, std::string_view folded_key) {
  while (begin != end) {
    Iterator current = begin++;
    if (encoding::lowercase_chars(*current) == folded_key) return current;
  }
  return std::nullopt;
}

// One 403 "<channel> Server <line>" per line, each encoded for the session (strict CP932 unless
// UTF-8); a line that cannot be encoded is skipped with a diagnostic line, an unencodable channel
// or an oversized frame skips the line silently.
std::vector<protocol::Bytes> encode_help_lines(std::string_view channel, std::span<const std::string> lines,
                                               bool utf8, std::size_t max_payload,
                                               const std::function<void(std::string_view)>& diagnostics = {});

}  // namespace korvane::operator_notices

#include "messages/message_decoding.hpp"

#include "ascii_case.hpp"

namespace korvane::protocol {

Bytes trim_ascii_whitespace(const Bytes& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && is_ascii_whitespace(text[start])) ++start;
  while (end > start && is_ascii_whitespace(text[end - 1])) --end;
  return text.slice(start, end - start);
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return encoding::equal_ignoring_ascii_case(a, b);
}

}  // namespace korvane::protocol

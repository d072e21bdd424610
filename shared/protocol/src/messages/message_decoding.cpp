#include "messages/message_decoding.hpp"

namespace korvane::protocol {

Bytes trim_ascii_whitespace(const Bytes& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && is_ascii_whitespace(text[start])) ++start;
  while (end > start && is_ascii_whitespace(text[end - 1])) --end;
  return text.slice(start, end - start);
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace korvane::protocol

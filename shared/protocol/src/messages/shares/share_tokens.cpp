#include "messages/shares/share_tokens.hpp"

#include <algorithm>
#include <limits>

#include "cp932.hpp"

namespace korvane::protocol {

std::ostream& operator<<(std::ostream& out, ShareRefusal refusal) {
  return out << "ShareRefusal " << static_cast<int>(refusal);
}

ShareTokens split_share_tokens(std::string_view p) {
  ShareTokens result;
  const std::size_t n = p.size();
  std::size_t pos = 0;
  while (true) {
    while (pos < n && p[pos] == ' ') ++pos;
    if (pos == n) return result;
    std::size_t start = pos;
    std::size_t end = 0;
    if (p[pos] == '"') {
      start = pos + 1;
      end = p.find('"', start);
      const bool closed = end != std::string_view::npos;
      if (!closed || end == start || (end + 1 < n && p[end + 1] != ' ')) {
        result.ok = false;
        return result;
      }
      pos = end + 1;
    } else {
      end = std::min(p.find(' ', pos), n);
      if (p.substr(start, end - start).find('"') != std::string_view::npos) {
        result.ok = false;
        return result;
      }
      pos = end;
    }
    result.tokens.push_back(p.substr(start, end - start));
  }
}

bool has_share_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::expected<ShareTokenList, ShareRefusal> tokenize_share_payload(std::string_view payload) {
  if (has_share_control_byte(payload)) return std::unexpected(ShareRefusal::Malformed);
  if (!encoding::is_canonical_cp932(payload))
    return std::unexpected(ShareRefusal::NotCanonicalCp932);
  auto split = split_share_tokens(payload);
  if (!split.ok) return std::unexpected(ShareRefusal::Malformed);
  return std::move(split.tokens);
}

std::expected<std::uint64_t, ShareRefusal> parse_share_number(std::string_view token) {
  if (token.empty()) return std::unexpected(ShareRefusal::BadNumber);
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : token) {
    if (c < '0' || c > '9') return std::unexpected(ShareRefusal::BadNumber);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::unexpected(ShareRefusal::BadNumber);
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::string, ShareRefusal> uppercase_ascii_keyword(std::string_view token) {
  std::string raised(token);
  for (char& c : raised) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(ShareRefusal::Malformed);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return raised;
}

}  // namespace korvane::protocol

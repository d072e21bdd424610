#include "links/persistence/guild_text_rules.hpp"

#include <algorithm>
#include <cstddef>

#include "utf8.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::size_t kMaxGuildHostBytes = 63;
constexpr std::size_t kMaxAbbreviationBytes = 64;
constexpr std::size_t kMaxAbbreviationChars = 16;
constexpr std::size_t kMaxTokenBytes = 255;

bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_valid_guild_host_name(std::string_view text) {
  return !text.empty() && text.size() <= kMaxGuildHostBytes && std::ranges::all_of(text, is_host_byte);
}

bool is_valid_server_abbreviation(std::string_view text) {
  if (text.empty() || text.size() > kMaxAbbreviationBytes || text == "-") return false;
  std::size_t characters = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c == encoding::kInvalidUtf8 || c < 0x20 || c == 0x7f || c == ' ' || c == '"' || c == '(' ||
        c == ')') {
      return false;
    }
    ++characters;
  }
  return characters <= kMaxAbbreviationChars;
}

bool is_valid_guild_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxTokenBytes) return false;
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ' ' || c == '"';
  });
}

}  // namespace korvane::server_link_persistence

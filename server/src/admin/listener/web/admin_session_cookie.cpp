#include "admin/listener/web/admin_session_cookie.hpp"

#include <algorithm>

namespace korvane::admin {
namespace {

bool is_cookie_line_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> cookie_in_line(std::string_view line) {
  while (true) {
    const std::size_t end = line.find(';');
    const std::string_view piece = trim_blanks(line.substr(0, end));
    if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
      if (piece.substr(0, equals) == kAdminSessionCookieName) return piece.substr(equals + 1);
    }
    if (end == std::string_view::npos) return std::nullopt;
    line.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<protocol::SecretBytes> find_admin_session_cookie(
    std::span<const std::string_view> cookie_lines) {
  for (const std::string_view line : cookie_lines) {
    if (!std::all_of(line.begin(), line.end(), is_cookie_line_byte)) continue;
    if (auto value = cookie_in_line(line)) {
      return protocol::SecretBytes(*value);
    }
  }
  return std::nullopt;
}

}  // namespace korvane::admin

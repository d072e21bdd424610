#include "login/ghost_rows.hpp"

namespace korvane::login {
namespace {

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::uint32_t> presence_row_ipv4(const session_registry::PresenceRow& row) {
  const auto& field = row.ipv4_field;  // a presence byte, then the four octets
  if (field[0] == 0) return std::nullopt;
  return (std::uint32_t{field[1]} << 24) | (std::uint32_t{field[2]} << 16) | (std::uint32_t{field[3]} << 8) |
         std::uint32_t{field[4]};
}

bool is_ghost_presence_row(const session_registry::PresenceRow& row, std::uint32_t ipv4, std::string_view name) {
  return presence_row_ipv4(row) == ipv4 && !equal_ascii_folded(row.display_name, name);
}

}  // namespace korvane::login

#include "commands/login/decision/ghost_rows.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <locale>

namespace korvane::login {

std::optional<std::uint32_t> ipv4_of_field(const std::array<std::uint8_t, 5>& field) {
  if (field[0] == 0) return std::nullopt;
  return (std::uint32_t{field[1]} << 24) | (std::uint32_t{field[2]} << 16) | (std::uint32_t{field[3]} << 8) |
         std::uint32_t{field[4]};
}

std::optional<std::uint32_t> presence_row_ipv4(const session_registry::PresenceRow& row) {
  return ipv4_of_field(row.ipv4_field);
}

bool is_ghost_presence_row(const session_registry::PresenceRow& row, std::uint32_t ipv4, std::string_view name) {
  return presence_row_ipv4(row) == ipv4 && !boost::algorithm::iequals(row.display_name, name, std::locale::classic());
}

}  // namespace korvane::login

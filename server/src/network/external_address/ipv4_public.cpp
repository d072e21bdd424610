#include "network/external_address/ipv4_public.hpp"

#include "dotted_quad.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::external_address {

bool is_public_ipv4(const Ipv4& address) {
  const auto [a, b, c, d] = address;
  if (a == 0 && b == 0 && c == 0 && d == 0) return false;
  if (a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && (b & 0xC0) == 64) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && (b & 0xF0) == 16) return false;
  if (a == 192 && b == 0 && c == 2) return false;
  if (a == 192 && b == 168) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

std::optional<Ipv4> parse_dotted_ipv4(std::string_view text) {
  const auto parsed = bans::parse_ipv4_dotted_quad(text);
  if (!parsed) return std::nullopt;
  return Ipv4{parsed->bytes[0], parsed->bytes[1], parsed->bytes[2], parsed->bytes[3]};
}

std::string ipv4_text(const Ipv4& address) { return encoding::dotted_quad_text(address); }

std::uint32_t ipv4_cell(const Ipv4& address) {
  return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) | (std::uint32_t{address[2]} << 8) |
         address[3];
}

std::optional<Ipv4> ipv4_of_cell(std::uint32_t cell) {
  if (cell == 0) return std::nullopt;
  return Ipv4{static_cast<std::uint8_t>(cell >> 24), static_cast<std::uint8_t>(cell >> 16),
              static_cast<std::uint8_t>(cell >> 8), static_cast<std::uint8_t>(cell)};
}

}  // namespace korvane::external_address

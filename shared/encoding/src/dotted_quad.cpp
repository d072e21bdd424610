#include "dotted_quad.hpp"

#include <cstddef>

namespace korvane::encoding {

std::string dotted_quad_text(std::span<const std::uint8_t, 4> octets) {
  char text[15];  // "255.255.255.255"
  std::size_t size = 0;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i != 0) text[size++] = '.';
    const unsigned octet = octets[i];
    if (octet >= 100) text[size++] = static_cast<char>('0' + octet / 100);
    if (octet >= 10) text[size++] = static_cast<char>('0' + octet / 10 % 10);
    text[size++] = static_cast<char>('0' + octet % 10);
  }
  return std::string(text, size);
}

}  // namespace korvane::encoding

#pragma once
// A frame as it goes on the wire, for comparing built frames byte for byte: payload length and
// type, each two bytes little-endian, then the payload.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::shares::search_test_support {

inline std::string wire_frame(std::uint16_t type, std::string_view payload) {
  std::string out;
  out += static_cast<char>(payload.size() & 0xFF);
  out += static_cast<char>(payload.size() >> 8);
  out += static_cast<char>(type & 0xFF);
  out += static_cast<char>(type >> 8);
  out += payload;
  return out;
}

}  // namespace korvane::shares::search_test_support

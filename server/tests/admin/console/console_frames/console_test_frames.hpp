#pragma once
// One encoded client frame (length, type, payload) for the console bridge's tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::console_bridge::testing {

inline std::string wire_frame(std::uint16_t type, std::string_view payload) {
  std::string bytes{static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8),
                    static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  bytes.append(payload);
  return bytes;
}

}  // namespace korvane::console_bridge::testing

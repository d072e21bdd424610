#pragma once
// A guild frame's bytes as a peer writes them, for the guild tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::guild {

// Payload length and type, both 16-bit little-endian, then the payload.
inline std::string guild_test_frame(std::uint16_t type, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(payload.size() & 0xff));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(type & 0xff));
  out.push_back(static_cast<char>(type >> 8));
  out.append(payload);
  return out;
}

}  // namespace korvane::guild

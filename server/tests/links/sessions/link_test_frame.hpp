#pragma once
// One link frame as the tests see it on the wire: its type and its payload bytes.

#include <cstdint>
#include <string>

namespace korvane::server_link::testing {

struct Frame {
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace korvane::server_link::testing

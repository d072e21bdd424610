#include "dotted_quad.hpp"

#include <arpa/inet.h>

#include <array>

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

// Every octet value in every place reads as inet_ntop writes it.
TEST(DottedQuadText, ReadsAsInetNtop) {
  for (unsigned value = 0; value < 256; ++value) {
    const auto octet = static_cast<std::uint8_t>(value);
    for (const std::array<std::uint8_t, 4> octets :
         {std::array<std::uint8_t, 4>{octet, 0, 0, 0}, {1, octet, 2, 3}, {255, 255, octet, 9}, {10, 0, 0, octet}}) {
      char expected[INET_ADDRSTRLEN] = {};
      ASSERT_NE(inet_ntop(AF_INET, octets.data(), expected, sizeof expected), nullptr);
      EXPECT_EQ(dotted_quad_text(octets), expected);
    }
  }
}

}  // namespace
}  // namespace korvane::encoding

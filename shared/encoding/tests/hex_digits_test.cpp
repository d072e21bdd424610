#include "hex_digits.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

static_assert(hex_digit_value('f') == 15 && hex_digit_value('G') == -1);

TEST(HexDigitValue, Cases) {
  struct Case {
    char c;
    int either_case;
    int lower_case;
  };
  // The digits' ends and the bytes beside each range, a NUL and a byte above 0x7F.
  const std::vector<Case> cases = {
      {'0', 0, 0},    {'9', 9, 9},    {'/', -1, -1},   {':', -1, -1},  {'a', 10, 10},
      {'f', 15, 15},  {'`', -1, -1},  {'g', -1, -1},   {'A', 10, -1},  {'F', 15, -1},
      {'@', -1, -1},  {'G', -1, -1},  {'\0', -1, -1},  {' ', -1, -1},  {'\xe6', -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_digit_value(c.c), c.either_case) << "byte " << static_cast<int>(c.c);
    EXPECT_EQ(hex_digit_value(c.c, HexLetters::lower_case), c.lower_case) << "byte " << static_cast<int>(c.c);
  }
}

}  // namespace
}  // namespace korvane::encoding

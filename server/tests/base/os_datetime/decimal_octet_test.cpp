// Reading a two-digit (or longer) decimal field as an unsigned 8-bit number.

#include "base/os_datetime/decimal_octet.hpp"

#include <gtest/gtest.h>

namespace korvane::os_datetime {
namespace {

TEST(DecimalOctet, DigitsSignsAndRanges) {
  struct Case {
    std::string_view text;
    std::size_t start;
    std::size_t end;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"07", 0, 2, 7},       {"007", 0, 3, 7},     {"0000255", 0, 7, 255}, {"256", 0, 3, std::nullopt},
      {"+42", 0, 3, 42},     {"+", 0, 1, std::nullopt}, {"-", 0, 1, std::nullopt}, {"-1", 0, 2, std::nullopt},
      {"", 0, 0, std::nullopt}, {"12", 1, 1, std::nullopt}, {"12", 2, 1, std::nullopt}, {"12", 0, 3, std::nullopt},
      {"1a", 0, 2, std::nullopt}, {"991231", 2, 4, 12}, {"1\xc3\xa9", 0, 2, std::nullopt},
      {"\xc3\xa9" "12", 1, 4, std::nullopt}, {"\xc3\xa9" "12", 2, 4, 12}, {"12", 0, 2, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal_octet(c.text, c.start, c.end), c.expected) << c.text << " " << c.start << ".." << c.end;
  }
}

}  // namespace
}  // namespace korvane::os_datetime

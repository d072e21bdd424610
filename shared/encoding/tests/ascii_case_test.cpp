#include "ascii_case.hpp"

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('@') == '@' && ascii_lower('[') == '[');

// Only ASCII letters fold: the bytes next to them, digits and UTF-8 sequences stand for
// themselves ("\xC3\x89" is a capital E with acute, which stays as it is).
TEST(AsciiCase, LowercaseAndEquality) {
  EXPECT_EQ(ascii_lowercase("Content-TYPE: A@Z[`]{\xC3\x89}09"), "content-type: a@z[`]{\xC3\x89}09");
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Cookie", "cookie", true}, {"COOKIE", "cOoKiE", true}, {"", "", true},
      {"cookie", "cookies", false}, {"@", "`", false},        {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace korvane::encoding

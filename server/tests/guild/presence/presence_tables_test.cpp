// The directory's names read as one or two stretches compare by their bytes alone.
#include <gtest/gtest.h>

#include <string>

#include "guild/presence/presence_tables.hpp"

namespace korvane::guild::presence_tables {
namespace {

TEST(JoinedTextTest, TwoNamesAreEqualWhenTheirBytesAreWhereverEachIsCut) {
  struct Case {
    JoinedText a;
    JoinedText b;
    bool equal;
  };
  const Case cases[] = {
      {{"joe(ab)", ""}, {"joe(ab)", ""}, true},
      {{"joe", "(ab)"}, {"joe(ab)", ""}, true},
      {{"joe(ab)", ""}, {"joe", "(ab)"}, true},
      {{"jo", "e(ab)"}, {"joe(", "ab)"}, true},
      {{"", "joe(ab)"}, {"joe(ab)", ""}, true},
      {{"joe", "(ab)"}, {"joe", "(ab)"}, true},
      {{"", ""}, {"", ""}, true},
      {{"joe", "(ab)"}, {"joe", "(ac)"}, false},
      {{"joe", "(ab)"}, {"joe(ab", ""}, false},
      {{"jo", "e(ab)"}, {"joE(", "ab)"}, false},
      {{"joe", "(ab)"}, {"jo", "x(ab)"}, false},
      {{"joe", "(ab)"}, {"joe(a", "c)"}, false},
      {{"joe", ""}, {"", "joe"}, true},
  };
  for (const Case& c : cases) {
    const std::string left = c.a.text();
    const std::string right = c.b.text();
    EXPECT_EQ(c.a == c.b, c.equal) << left << " / " << right;
    EXPECT_EQ(c.b == c.a, c.equal) << right << " / " << left;
    EXPECT_EQ(left == right, c.equal) << left << " / " << right;
  }
}

}  // namespace
}  // namespace korvane::guild::presence_tables

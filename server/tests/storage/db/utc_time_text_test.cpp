#include "storage/db/utc_time_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::db {
namespace {

TEST(FormatUtcSeconds, WritesFourDigitYearsAndRefusesTheRest) {
  struct Case {
    std::int64_t seconds;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases{
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1714564800, "2024-05-01T12:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {kLatestUtcSeconds, "9999-12-31T23:59:59Z"},
      {kEarliestUtcSeconds, "-9999-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {kLatestUtcSeconds + 1, std::nullopt},
      {kEarliestUtcSeconds - 1, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto text = format_utc_seconds(c.seconds);
    if (c.expected) {
      ASSERT_TRUE(text.has_value()) << c.seconds;
      EXPECT_EQ(*text, *c.expected);
    } else {
      ASSERT_FALSE(text.has_value()) << c.seconds;
      EXPECT_EQ(text.error().kind(), StoreErrorKind::InvalidAccountInput);
    }
    // The text held in place is the same for the years 0 to 9999 and none for the others.
    const auto in_place = utc_seconds_text(c.seconds);
    if (c.expected && !c.expected->starts_with('-')) {
      ASSERT_TRUE(in_place.has_value()) << c.seconds;
      EXPECT_EQ(in_place->view(), *c.expected);
    } else {
      EXPECT_FALSE(in_place.has_value()) << c.seconds;
    }
  }
}

}  // namespace
}  // namespace korvane::db

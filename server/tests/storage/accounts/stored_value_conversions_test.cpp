// Stored account values as shown texts: the combined last address and the unsigned UTC time.

#include "storage/accounts/stored_value_conversions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::accounts {
namespace {

TEST(LastSeenAddressText, CombinesTheKnownAddresses) {
  struct Case {
    std::optional<std::string> ipv6;
    std::optional<std::int64_t> ipv4;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 0, std::nullopt},
      {"   ", 0, std::nullopt},
      {std::nullopt, 0x0100007F, "127.0.0.1"},
      {"2001:db8::1", 0, "2001:db8::1"},
      {"2001:db8::1", 0x0100007F, "127.0.0.1 / 2001:db8::1"},
      {"  ", 0xFFFFFFFF, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ipv6.value_or("-") + "/" + std::to_string(c.ipv4.value_or(-99)));
    auto text = last_seen_address_text(c.ipv6, c.ipv4);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(LastSeenAddressText, DamagedNumbersAreRefused) {
  auto negative = last_seen_address_text(std::nullopt, -1);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().kind(), db::StoreErrorKind::InvalidSchema);
  auto too_large = last_seen_address_text("::1", 0x100000000);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
}

TEST(FormatStoredUtcSeconds, CoversOneToTheLastFourDigitYear) {
  struct Case {
    std::uint64_t seconds;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt},
      {1, "1970-01-01T00:00:01Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(format_stored_utc_seconds(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace korvane::accounts

// Host names, e-mail addresses and the UTC time text of the Dynvale link.

#include "network/dynvale_link/client/dynvale_texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::dynvale_client {
namespace {

TEST(DynvaleTextsTest, HostNamesAreNormalisedOrRefused) {
  const std::string label63(63, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"  My-Host.Example.NET.  ", "my-host.example.net"},
      {"host.example..", "host.example"},
      {"\xe3\x80\x80srv.example\xe3\x80\x80", "srv.example"},  // ideographic spaces trimmed
      {"-a-.b", "-a-.b"},
      {label63 + ".example", label63 + ".example"},
      {"localhost", std::nullopt},
      {"a..b", std::nullopt},
      {std::string(64, 'a') + ".example", std::nullopt},
      {"my_host.example", std::nullopt},
      {"h\xc3\xa9.example", std::nullopt},
      {"my host.example", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
      {".example", std::nullopt},
  };
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    const auto got = normalize_fqdn(text);
    if (name) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *name);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, DynvaleErrorKind::Invalid);
    }
  }
  // 253 bytes is the longest name; 254 is refused.
  std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                          std::string(61, 'd');
  ASSERT_EQ(long_name.size(), 253u);
  EXPECT_TRUE(normalize_fqdn(long_name));
  EXPECT_FALSE(normalize_fqdn(long_name + "d"));
}

TEST(DynvaleTextsTest, EmailAddressesAreCheckedAndKeepTheirCase) {
  const std::string at_254 = std::string(242, 'a') + "@example.com";
  ASSERT_EQ(at_254.size(), 254u);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"  Admin@Example.COM \t", "Admin@Example.COM"},
      {at_254, at_254},
      {"a" + at_254, std::nullopt},
      {"@example.com", std::nullopt},
      {"admin@localhost", std::nullopt},
      {"ad min@example.com", std::nullopt},
      {"ad\tmin@example.com", std::nullopt},
      {"admin@exa\xc2\x85mple.com", std::nullopt},  // NEL is white space and a control
      {"admin@ex\x7f.com", std::nullopt},
      {"", std::nullopt},
      {"a.b@c", std::nullopt},
  };
  for (const auto& [text, address] : cases) {
    SCOPED_TRACE(text);
    const auto got = validate_email(text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, address);
  }
}

TEST(DynvaleTextsTest, TimesFormat) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "1970-01-01T00:00:00Z"},
      {86400, "1970-01-02T00:00:00Z"},
      {1738314300, "2025-01-31T09:05:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, ""},
      {-1, "1969-12-31T23:59:59Z"},
      {-62198755200, "-001-01-01T00:00:00Z"},
      {-377705116800, "-9999-01-01T00:00:00Z"},
      {-377705116801, ""},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(format_utc_timestamp(seconds), text);
  }
}

TEST(DynvaleTextsTest, TimesParseOnlyInUtc) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"2025-01-31T09:05:00Z", 1738314300},
      {" 2025-01-31T09:05:00Z ", 1738314300},
      {"2025-01-31T09:05:00.999Z", 1738314300},
      {"2025-01-31T09:05:00+00:00", 1738314300},
      {"2025-01-31T09:05:00+09:00", std::nullopt},
      {"2025-01-31T09:05:00", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T23:59:60Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-31 09:05:00Z", std::nullopt},
      {"+025-01-31T09:05:00Z", -61375589700},
      {"2025-01-31T09:05:0Z", std::nullopt},
      {"", std::nullopt},
      {"Z", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_utc_timestamp(text), seconds);
  }
}

TEST(DynvaleTextsTest, FormattedTimesParseBack) {
  // A spread of seconds over the whole range of four-digit years, days and times of day.
  for (std::int64_t second = 0; second <= 253402300799; second += 7919 * 86400 + 3607) {
    ASSERT_EQ(parse_utc_timestamp(format_utc_timestamp(second)), second) << second;
  }
  EXPECT_EQ(parse_utc_timestamp(format_utc_timestamp(253402300799)), 253402300799);
}

}  // namespace
}  // namespace korvane::dynvale_client

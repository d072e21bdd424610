#include "base/os_datetime/local_time.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace korvane::os_datetime {
namespace {

// The process's time zone for one test, given as a POSIX TZ rule so no zone files are needed.
class TimeZone {
 public:
  explicit TimeZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", rule, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(FormatLocalDatetime, FollowsTheZoneOfTheProcess) {
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(format_local_datetime(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_local_datetime(253402300799), "9999-12-31 23:59:59");
    EXPECT_EQ(format_local_datetime(951782400), "2000-02-29 00:00:00");
  }
  {
    TimeZone behind("XST5");  // five hours behind UTC
    EXPECT_EQ(format_local_datetime(0), "1969-12-31 19:00:00");
  }
  {
    TimeZone ahead("JST-9");
    EXPECT_EQ(format_local_datetime(0), "1970-01-01 09:00:00");
    EXPECT_EQ(format_local_datetime(253402300799), std::nullopt);  // would be year 10000
  }
  EXPECT_EQ(format_local_datetime(253402300800), std::nullopt);
  EXPECT_EQ(format_local_datetime(-1), std::nullopt);
}

TEST(FormatDatetimeWithOffset, CarriesAcrossDaysMonthsAndYears) {
  struct Case {
    std::int64_t seconds;
    long offset;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00:00"},
      {0, -18000, "1969-12-31 19:00:00"},
      {951868799, 1, "2000-03-01 00:00:00"},  // 2000-02-29 23:59:59 plus one second
      {946684799, 1, "2000-01-01 00:00:00"},
      {86399, 93599, "1970-01-03 01:59:58"},
      {0, 93600, std::nullopt},
      {0, -93600, std::nullopt},
      {253402300799, 0, "9999-12-31 23:59:59"},
      {253402300799, 1, std::nullopt},
      {-1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_datetime_with_offset(c.seconds, c.offset), c.text) << c.seconds << " " << c.offset;
  }
  EXPECT_EQ(format_utc_datetime(1741168800), "2025-03-05 10:00:00");
}

TEST(FormatLocaleTime, UsesTheLocalesDateAndTimeForms) {
  TimeZone utc("UTC0");
  EXPECT_EQ(format_locale_time(-1), std::nullopt);
  // The C locale (the only one every machine has): %x is MM/DD/YY and %X HH:MM:SS.
  EXPECT_EQ(format_locale_time(0), "01/01/70 00:00:00");
}

TEST(UnixTimeNowSeconds, IsTheSystemClock) {
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const auto now = unix_time_now_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
}

}  // namespace
}  // namespace korvane::os_datetime

#include "storage/db/utc_time_text.hpp"

#include <array>
#include <cstdio>
#include <cstring>

namespace korvane::db {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the era-based method: 400-year eras of
// 146097 days, years counted from March so that the leap day falls last).
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Splits signed Unix seconds into the civil date and the second of its day.
struct CivilTime {
  CivilDate date;
  std::int64_t second_of_day;
};

CivilTime civil_time(std::int64_t seconds) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = seconds / kDay;
  std::int64_t second_of_day = seconds % kDay;
  if (second_of_day < 0) {
    second_of_day += kDay;
    --days;
  }
  return {civil_from_days(days), second_of_day};
}

// "00" to "99", so that each two-digit field is one look-up.
constexpr std::array<std::array<char, 2>, 100> kTwoDigits = [] {
  std::array<std::array<char, 2>, 100> digits{};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    digits[i] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
  }
  return digits;
}();

// The 20 characters of a time whose year is 0 to 9999, written by hand: this runs for every
// stored and logged time and every row of an account list.
void write_four_digit_year_time(const CivilTime& time, char* text) {
  const auto put = [text](std::size_t at, std::int64_t value) {
    std::memcpy(text + at, kTwoDigits[static_cast<std::size_t>(value)].data(), 2);
  };
  put(0, time.date.year / 100);
  put(2, time.date.year % 100);
  text[4] = '-';
  put(5, time.date.month);
  text[7] = '-';
  put(8, time.date.day);
  text[10] = 'T';
  put(11, time.second_of_day / 3600);
  text[13] = ':';
  put(14, time.second_of_day / 60 % 60);
  text[16] = ':';
  put(17, time.second_of_day % 60);
  text[19] = 'Z';
}

bool has_four_digit_year(const CivilTime& time) { return time.date.year >= 0 && time.date.year <= 9999; }

}  // namespace

std::expected<std::string, StoreError> format_utc_seconds(std::int64_t seconds) {
  if (seconds < kEarliestUtcSeconds || seconds > kLatestUtcSeconds) {
    return std::unexpected(StoreError(StoreErrorKind::InvalidAccountInput));
  }
  const CivilTime time = civil_time(seconds);
  const CivilDate& date = time.date;
  const std::int64_t second_of_day = time.second_of_day;
  if (has_four_digit_year(time)) {
    std::string text(UtcSecondsText::kSize, '\0');
    write_four_digit_year_time(time, text.data());
    return text;
  }
  char buffer[32];
  const int length = std::snprintf(
      buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", date.year < 0 ? "-" : "",
      static_cast<long long>(date.year < 0 ? -date.year : date.year), date.month, date.day,
      static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
      static_cast<long long>(second_of_day % 60));
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<UtcSecondsText> utc_seconds_text(std::int64_t seconds) {
  if (seconds < kEarliestUtcSeconds || seconds > kLatestUtcSeconds) return std::nullopt;
  const CivilTime time = civil_time(seconds);
  if (!has_four_digit_year(time)) return std::nullopt;
  UtcSecondsText text;
  write_four_digit_year_time(time, text.chars_.data());
  return text;
}

}  // namespace korvane::db

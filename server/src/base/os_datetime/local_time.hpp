#pragma once
// The server's view of wall-clock time: the current Unix second, and date-time texts in local
// time (fixed layout) and in the locale's own form. Stateless but for the one-time locale setup;
// any thread may call them.

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::os_datetime {

// 10000-01-01T00:00:00Z: the texts below cover 0 up to, not including, this second.
inline constexpr std::int64_t kFormattableSecondsEnd = 253402300800;
// 25 h 59 min 59 s: the largest local offset taken from the system.
inline constexpr long kLargestLocalOffset = 93599;

// Seconds since 1970-01-01T00:00:00Z; 0 for a clock before then, saturated at INT64_MAX.
std::int64_t unix_time_now_seconds();

// "YYYY-MM-DD HH:MM:SS" in the local time zone; nothing outside the range above, when the
// system gives no local time or an offset beyond kLargestLocalOffset, or for a local year
// past 9999.
std::optional<std::string> format_local_datetime(std::int64_t seconds);

// The same text for a given offset from UTC in seconds: the instant plus the offset, on the
// proleptic Gregorian calendar. The step format_local_datetime takes after asking the system.
std::optional<std::string> format_datetime_with_offset(std::int64_t seconds, long offset);

// The same text in UTC.
std::optional<std::string> format_utc_datetime(std::int64_t seconds);

// The local date and time as the locale writes them (strftime "%x %X", LC_TIME from the
// environment, set up once); nothing for a negative value or when nothing fits 128 bytes.
std::optional<std::string> format_locale_time(std::int64_t seconds);

}  // namespace korvane::os_datetime

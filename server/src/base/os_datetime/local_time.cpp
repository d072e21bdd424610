#include "base/os_datetime/local_time.hpp"

#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <locale.h>

#include "utf8_lossy.hpp"

namespace korvane::os_datetime {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// LC_TIME from the environment, made once without touching the process's global locale (which
// setlocale would change under every other thread). The C locale when the environment names
// one that does not exist here.
locale_t time_locale() {
  static locale_t locale = [] {
    locale_t made = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr)) made = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    return made;
  }();
  return locale;
}

std::optional<std::tm> local_tm(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm broken{};
  if (::localtime_r(&time, &broken) == nullptr) return std::nullopt;
  return broken;
}

}  // namespace

std::int64_t unix_time_now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  // system_clock counts nanoseconds in 64 bits here, so whole seconds always fit.
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::optional<std::string> format_datetime_with_offset(std::int64_t seconds, long offset) {
  if (seconds < 0 || seconds >= kFormattableSecondsEnd) return std::nullopt;
  if (offset > kLargestLocalOffset || offset < -kLargestLocalOffset) return std::nullopt;
  const std::int64_t local = seconds + offset;
  // Floor division: an instant on the first day with a negative offset falls on 1969-12-31.
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t of_day = local % kSecondsPerDay;
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  if (year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), of_day / 3600, of_day / 60 % 60, of_day % 60);
}

std::optional<std::string> format_utc_datetime(std::int64_t seconds) {
  return format_datetime_with_offset(seconds, 0);
}

std::optional<std::string> format_local_datetime(std::int64_t seconds) {
  if (seconds < 0 || seconds >= kFormattableSecondsEnd) return std::nullopt;
  const auto broken = local_tm(seconds);
  if (!broken) return std::nullopt;
  const long offset = broken->tm_gmtoff;
  if (offset > std::numeric_limits<std::int32_t>::max() || offset < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return format_datetime_with_offset(seconds, offset);
}

std::optional<std::string> format_locale_time(std::int64_t seconds) {
  const locale_t locale = time_locale();
  if (seconds < 0) return std::nullopt;
  const auto broken = local_tm(seconds);
  if (!broken) return std::nullopt;
  char buffer[128];
  const std::size_t length = ::strftime_l(buffer, sizeof buffer, "%x %X", &*broken, locale);
  if (length == 0) return std::nullopt;
  return encoding::decode_utf8_lossy(std::string_view(buffer, length));
}

}  // namespace korvane::os_datetime

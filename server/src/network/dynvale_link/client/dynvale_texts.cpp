#include "network/dynvale_link/client/dynvale_texts.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::dynvale_client {
namespace {

constexpr std::size_t kLongestName = 253;
constexpr std::size_t kLongestLabel = 63;
constexpr std::size_t kLongestEmail = 254;
constexpr std::int64_t kEarliestSecond = -377705116800;  // -9999-01-01T00:00:00Z
constexpr std::int64_t kLatestSecond = 253402300799;     // 9999-12-31T23:59:59Z
constexpr std::int64_t kSecondsPerDay = 86400;

bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_control(std::int32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

// A decimal field with an optional leading "+"; none for anything else or a value past `max`.
std::optional<unsigned> decimal_field(std::string_view text, unsigned max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<std::string, DynvaleError> normalize_fqdn(std::string_view text) {
  std::string_view trimmed = encoding::trim_unicode_space(text);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  if (trimmed.empty() || trimmed.size() > kLongestName) return std::unexpected(DynvaleErrorKind::Invalid);
  std::string name(trimmed);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto labels = split(name, '.');
  if (labels.size() < 2) return std::unexpected(DynvaleErrorKind::Invalid);
  for (const std::string_view label : labels) {
    if (label.empty() || label.size() > kLongestLabel) return std::unexpected(DynvaleErrorKind::Invalid);
    for (const char c : label) {
      if (!is_label_byte(c)) return std::unexpected(DynvaleErrorKind::Invalid);
    }
  }
  return name;
}

std::expected<std::string, DynvaleError> validate_email(std::string_view text) {
  const std::string_view trimmed = encoding::trim_unicode_space(text);
  if (trimmed.empty() || trimmed.size() > kLongestEmail) return std::unexpected(DynvaleErrorKind::Invalid);
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const std::int32_t cp = encoding::next_code_point(trimmed, pos);
    if (cp == encoding::kInvalidUtf8 || is_control(cp) || u_isUWhiteSpace(cp)) {
      return std::unexpected(DynvaleErrorKind::Invalid);
    }
  }
  const auto at = trimmed.find('@');
  if (at == std::string_view::npos || at == 0 || trimmed.find('.', at + 1) == std::string_view::npos) {
    return std::unexpected(DynvaleErrorKind::Invalid);
  }
  return std::string(trimmed);
}

bool is_calendar_date(int year, unsigned month, unsigned day) {
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}.ok();
}

std::int64_t unix_seconds_of(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  const std::chrono::sys_days date{
      std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}};
  return static_cast<std::int64_t>(date.time_since_epoch().count()) * kSecondsPerDay + hour * 3600 + minute * 60 +
         second;
}

std::string format_utc_timestamp(std::int64_t seconds) {
  if (seconds < kEarliestSecond || seconds > kLatestSecond) return {};
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  constexpr std::size_t kDateTimeBytes = 19;
  text = encoding::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  if (!text.ends_with('Z') && !text.ends_with("+00:00")) return std::nullopt;
  if (text.size() < kDateTimeBytes + 1) return std::nullopt;
  // Byte 19 must begin a character: a continuation byte there would cut one in two.
  if ((static_cast<unsigned char>(text[kDateTimeBytes]) & 0xc0) == 0x80) return std::nullopt;
  const std::string_view date_time = text.substr(0, kDateTimeBytes);
  const auto t = date_time.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = split(date_time.substr(0, t), '-');
  const auto time = split(date_time.substr(t + 1), ':');
  if (date.size() != 3 || time.size() != 3) return std::nullopt;
  const auto year = decimal_field(date[0], 9999);
  const auto month = decimal_field(date[1], 12);
  const auto day = decimal_field(date[2], 31);
  const auto hour = decimal_field(time[0], 23);
  const auto minute = decimal_field(time[1], 59);
  const auto second = decimal_field(time[2], 59);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!is_calendar_date(static_cast<int>(*year), *month, *day)) return std::nullopt;
  return unix_seconds_of(static_cast<int>(*year), *month, *day, *hour, *minute, *second);
}

}  // namespace korvane::dynvale_client

#pragma once
// The Dynvale link's text rules: host names an administrator enters, the e-mail address of a
// registration, and the UTC time text (whole seconds) that the link stores, shows and reads from
// the service. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "network/dynvale_link/client/dynvale_error.hpp"

namespace korvane::dynvale_client {

// Trimmed, trailing dots dropped, ASCII letters lower-cased; at most 253 bytes with at least one
// "." and every label 1 to 63 bytes of a-z, 0-9 and "-". Otherwise Invalid.
[[nodiscard]] std::expected<std::string, DynvaleError> normalize_fqdn(std::string_view text);

// Trimmed; 1 to 254 bytes, no white space or control character, an "@" that is not first and a
// "." after the first "@". Letter case kept. Otherwise Invalid.
[[nodiscard]] std::expected<std::string, DynvaleError> validate_email(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ (the year at least four characters, a minus sign within that width);
// the empty text outside the years -9999 to 9999.
[[nodiscard]] std::string format_utc_timestamp(std::int64_t seconds);

// The Unix seconds of a UTC time text ending in "Z" or "+00:00" (a fraction before it ignored);
// none for any other offset, a leap second or a date that does not exist.
[[nodiscard]] std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

// Unix seconds of a proleptic Gregorian date and time that the caller has checked.
[[nodiscard]] std::int64_t unix_seconds_of(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                           unsigned second);
// Whether the day exists in that month of that year.
[[nodiscard]] bool is_calendar_date(int year, unsigned month, unsigned day);

}  // namespace korvane::dynvale_client

#pragma once
// The UTC time text of the stored tables: civil time without fraction of a second
// ("2024-05-01T12:00:00Z"), as bans keep their times and account listings show theirs. Pure;
// any code may call it.

#include <cstdint>
#include <expected>
#include <string>

#include "storage/db/store_error.hpp"

namespace korvane::db {

// Earliest and latest instants that have a four-digit year (-9999-01-01 to 9999-12-31).
inline constexpr std::int64_t kEarliestUtcSeconds = -377705116800;
inline constexpr std::int64_t kLatestUtcSeconds = 253402300799;

// Signed Unix seconds as UTC time text in the proleptic Gregorian calendar (no leap seconds);
// a negative year is written with a '-' before its four digits. Seconds outside
// [kEarliestUtcSeconds, kLatestUtcSeconds] are InvalidAccountInput.
[[nodiscard]] std::expected<std::string, StoreError> format_utc_seconds(std::int64_t seconds);

}  // namespace korvane::db

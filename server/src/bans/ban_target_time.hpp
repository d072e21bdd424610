#pragma once
// The ban time text: UTC civil time without fraction of a second, as the ban tables store it
// ("2024-05-01T12:00:00Z"). Pure; any code may call it.

#include <cstdint>
#include <expected>
#include <string>

#include "db/store_error.hpp"

namespace korvane::bans {

// Earliest and latest instants that have a four-digit year (-9999-01-01 to 9999-12-31).
inline constexpr std::int64_t kEarliestBanTime = -377705116800;
inline constexpr std::int64_t kLatestBanTime = 253402300799;

// Signed Unix seconds as ban time text in the proleptic Gregorian calendar (no leap seconds);
// a negative year is written with a '-' before its four digits. Seconds outside
// [kEarliestBanTime, kLatestBanTime] are InvalidAccountInput.
std::expected<std::string, db::StoreError> format_utc_seconds(std::int64_t seconds);

}  // namespace korvane::bans

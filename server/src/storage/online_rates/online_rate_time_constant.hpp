#pragma once
// The time constant of the users' online-rate average, read from the "user_online_rate"
// settings section (StoredOnlineRate). The online-rate bookkeeping and the registered-users
// page read it on the connection they run on, on the blocking pool.

#include <cstdint>
#include <expected>
#include <iostream>
#include <optional>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"
#include "base/json/record.hpp"

namespace korvane::online_rates {

inline constexpr std::string_view kOnlineRateSection = "user_online_rate";
inline constexpr std::uint32_t kDefaultOnlineRateDays = 7;
inline constexpr std::string_view kOnlineRateSettingsInvalidLine =
    "KORVANE_ONLINE_RATE_SETTINGS_DEGRADED error_id=invalid-document";

// The stored document: {"timeConstantDays": days or null}; unknown keys are skipped.
struct StoredOnlineRate {
  std::optional<std::uint32_t> time_constant_days;
};
const json::RecordSpec& record_spec(const StoredOnlineRate*);

// The time constant in days: 7 without a row, a value or the key; 7 with one line on
// `diagnostics` for a text that does not read or the value 0. Storage failures come back.
[[nodiscard]] std::expected<std::uint32_t, db::StoreError> load_online_rate_time_constant(
    db::Connection& connection, std::ostream& diagnostics = std::cerr);

}  // namespace korvane::online_rates

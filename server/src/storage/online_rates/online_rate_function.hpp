#pragma once
// korvane_online_rate, the SQL function through which the registered-users page computes each
// account's online rate as of the query: the stored rate moved toward 1 (online) or 0 (offline)
// with a time constant of T days since it was last brought forward. Registered per connection.

#include <cstdint>
#include <expected>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/sqlite_error.hpp"

namespace korvane::online_rates {

inline constexpr std::string_view kOnlineRateFunctionName = "korvane_online_rate";

// The rate as of `now`: unchanged when `updated_at` is not before `now`; otherwise
// (1 - f) * target + rate * f with f = exp(-(now - updated_at) / (T * 86400)), target 1.0 when
// `online` is 1 and 0.0 otherwise, clamped to [0, 1].
double decayed_online_rate(double rate, std::int64_t online, std::int64_t updated_at,
                           std::int64_t now, std::uint32_t time_constant_days);

// Registers korvane_online_rate(online_rate, rate_online, rate_updated_at) on the connection
// (UTF-8, deterministic), bound to `now` and T. NULL in any argument gives NULL; a text or BLOB
// argument fails the statement.
[[nodiscard]] std::expected<void, db::SqliteError> register_online_rate_function(
    db::Connection& connection, std::int64_t now, std::uint32_t time_constant_days);

}  // namespace korvane::online_rates

#include "storage/online_rates/online_rate_function.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::online_rates {

namespace {

constexpr double kSecondsPerDay = 86400.0;

struct OnlineRateContext {
  std::int64_t now;
  std::uint32_t time_constant_days;
};

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void online_rate_sql(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 3) {
    sqlite3_result_error(context, "korvane_online_rate takes three arguments", -1);
    return;
  }
  const int rate_type = sqlite3_value_type(argv[0]);
  const int online_type = sqlite3_value_type(argv[1]);
  const int updated_type = sqlite3_value_type(argv[2]);
  const bool rate_ok = rate_type == SQLITE_NULL || rate_type == SQLITE_INTEGER || rate_type == SQLITE_FLOAT;
  const bool online_ok = online_type == SQLITE_NULL || online_type == SQLITE_INTEGER;
  const bool updated_ok = updated_type == SQLITE_NULL || updated_type == SQLITE_INTEGER;
  if (!rate_ok || !online_ok || !updated_ok) {
    sqlite3_result_error(context, "korvane_online_rate: argument of the wrong type", -1);
    return;
  }
  if (rate_type == SQLITE_NULL || online_type == SQLITE_NULL || updated_type == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* bound = static_cast<const OnlineRateContext*>(sqlite3_user_data(context));
  sqlite3_result_double(
      context, decayed_online_rate(sqlite3_value_double(argv[0]), sqlite3_value_int64(argv[1]),
                                   sqlite3_value_int64(argv[2]), bound->now,
                                   bound->time_constant_days));
}

void destroy_context(void* context) { delete static_cast<OnlineRateContext*>(context); }

}  // namespace

double decayed_online_rate(double rate, std::int64_t online, std::int64_t updated_at,
                           std::int64_t now, std::uint32_t time_constant_days) {
  if (updated_at >= now) return rate;
  const double elapsed = static_cast<double>(saturating_sub(now, updated_at));
  const double decay = std::exp(elapsed / (static_cast<double>(time_constant_days) * -kSecondsPerDay));
  const double target = online == 1 ? 1.0 : 0.0;
  return std::clamp((1.0 - decay) * target + rate * decay, 0.0, 1.0);
}

std::expected<void, db::SqliteError> register_online_rate_function(
    db::Connection& connection, std::int64_t now, std::uint32_t time_constant_days) {
  auto* context = new OnlineRateContext{now, time_constant_days};
  // SQLite takes the context over: it calls destroy_context also when registration fails.
  const int rc = sqlite3_create_function_v2(
      connection.get(), kOnlineRateFunctionName.data(), 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
      context, online_rate_sql, nullptr, nullptr, destroy_context);
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
  return {};
}

}  // namespace korvane::online_rates

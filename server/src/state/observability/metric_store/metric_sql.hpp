#pragma once
// The thin statement helpers the metric store shares: REAL and NULL bindings (the plain
// statement layer binds neither), strict column reads and transactions, every failure already
// mapped to a MetricError. Used only by this module's stores on the worker's connection.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>

#include "state/observability/metric_store/metric_error.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::metrics::detail {

inline constexpr std::uint64_t kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// One use of a kept statement; binding and reading by SQLite's 1-based parameters and 0-based
// columns.
class MetricStatement {
 public:
  MetricStatement(db::Connection& connection, db::StatementUse use) : connection_(&connection), use_(std::move(use)) {}

  [[nodiscard]] std::expected<void, MetricError> bind(int index, std::int64_t value);
  [[nodiscard]] std::expected<void, MetricError> bind(int index, double value);
  [[nodiscard]] std::expected<void, MetricError> bind_null(int index);
  // The text is copied at bind time.
  [[nodiscard]] std::expected<void, MetricError> bind_text(int index, std::string_view text);
  // A NaN or infinite value is bound as NULL.
  [[nodiscard]] std::expected<void, MetricError> bind_optional(int index, std::optional<double> value);
  // A value above 2^63 - 1 is ConstraintFailed.
  [[nodiscard]] std::expected<void, MetricError> bind_optional(int index, std::optional<std::uint64_t> value);

  // True with a row, false when done.
  [[nodiscard]] std::expected<bool, MetricError> step();
  // Steps to the end; the number of rows the statement changed.
  [[nodiscard]] std::expected<std::int64_t, MetricError> run();

  // Strict reads: a value of another storage class is StorageFailed.
  [[nodiscard]] std::expected<std::int64_t, MetricError> integer(int column) const;
  [[nodiscard]] std::expected<double, MetricError> real(int column) const;
  [[nodiscard]] std::expected<std::optional<std::int64_t>, MetricError> optional_integer(int column) const;
  [[nodiscard]] std::expected<std::optional<double>, MetricError> optional_real(int column) const;

 private:
  db::Connection* connection_;
  db::StatementUse use_;
};

[[nodiscard]] std::expected<MetricStatement, MetricError> prepare(db::Connection& connection, std::string_view sql);
[[nodiscard]] std::expected<void, MetricError> execute(db::Connection& connection, std::string_view sql);

// Runs the body inside "BEGIN <mode>" ... "COMMIT"; any failure rolls back and is returned.
template <class Body>
[[nodiscard]] auto in_transaction(db::Connection& connection, std::string_view begin, Body&& body)
    -> decltype(body()) {
  if (auto begun = execute(connection, begin); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (result) {
    if (auto committed = execute(connection, "COMMIT"); !committed) result = std::unexpected(committed.error());
  }
  if (!result) db::rollback_if_in_transaction(connection);
  return result;
}

// Floor of value / divisor (divisor > 0), toward minus infinity.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// value - days x 86400, none on overflow.
std::optional<std::int64_t> minus_days(std::int64_t value, std::uint64_t days);

}  // namespace korvane::metrics::detail

#include "state/observability/metric_store/metric_sql.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "storage/db/statement.hpp"
#include "storage/db/io_thread_tripwire.hpp"

namespace korvane::metrics::detail {
namespace {

MetricError code_error(const db::Connection& connection, int code) {
  return metric_error_from_sqlite(connection.last_error(code));
}

}  // namespace

std::expected<void, MetricError> MetricStatement::bind(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(use_.get(), index, value);
  if (code != SQLITE_OK) return std::unexpected(code_error(*connection_, code));
  return {};
}

std::expected<void, MetricError> MetricStatement::bind(int index, double value) {
  const int code = sqlite3_bind_double(use_.get(), index, value);
  if (code != SQLITE_OK) return std::unexpected(code_error(*connection_, code));
  return {};
}

std::expected<void, MetricError> MetricStatement::bind_null(int index) {
  const int code = sqlite3_bind_null(use_.get(), index);
  if (code != SQLITE_OK) return std::unexpected(code_error(*connection_, code));
  return {};
}

std::expected<void, MetricError> MetricStatement::bind_text(int index, std::string_view text) {
  const int code =
      sqlite3_bind_text64(use_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) return std::unexpected(code_error(*connection_, code));
  return {};
}

std::expected<void, MetricError> MetricStatement::bind_optional(int index, std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return bind_null(index);
  return bind(index, *value);
}

std::expected<void, MetricError> MetricStatement::bind_optional(int index, std::optional<std::uint64_t> value) {
  if (!value) return bind_null(index);
  if (*value > kLargestSigned) return std::unexpected(MetricError::ConstraintFailed);
  return bind(index, static_cast<std::int64_t>(*value));
}

std::expected<bool, MetricError> MetricStatement::step() {
  db::check_sqlite_thread(use_.get());
  const int code = sqlite3_step(use_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(code_error(*connection_, code));
}

std::expected<std::int64_t, MetricError> MetricStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return sqlite3_changes64(connection_->get());
  }
}

// Each read takes the column's value once and checks its storage class on that value: one call
// into the statement per column (a type call and a read call are two, each entering and leaving
// the statement). The value is read at once, before the next step, on the one thread that uses
// the connection (it is opened without SQLite's own mutex).
std::expected<std::int64_t, MetricError> MetricStatement::integer(int column) const {
  sqlite3_value* value = sqlite3_column_value(use_.get(), column);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return std::unexpected(MetricError::StorageFailed);
  return sqlite3_value_int64(value);
}

std::expected<double, MetricError> MetricStatement::real(int column) const {
  sqlite3_value* value = sqlite3_column_value(use_.get(), column);
  if (sqlite3_value_type(value) != SQLITE_FLOAT) return std::unexpected(MetricError::StorageFailed);
  return sqlite3_value_double(value);
}

std::expected<std::optional<std::int64_t>, MetricError> MetricStatement::optional_integer(int column) const {
  sqlite3_value* value = sqlite3_column_value(use_.get(), column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return std::optional<std::int64_t>{};
    case SQLITE_INTEGER: return std::optional<std::int64_t>(sqlite3_value_int64(value));
    default: return std::unexpected(MetricError::StorageFailed);
  }
}

std::expected<std::optional<double>, MetricError> MetricStatement::optional_real(int column) const {
  sqlite3_value* value = sqlite3_column_value(use_.get(), column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return std::optional<double>{};
    case SQLITE_FLOAT: return std::optional<double>(sqlite3_value_double(value));
    default: return std::unexpected(MetricError::StorageFailed);
  }
}

std::expected<MetricStatement, MetricError> prepare(db::Connection& connection, std::string_view sql) {
  auto use = connection.statement(sql);
  if (!use) return std::unexpected(metric_error_from_sqlite(use.error()));
  return MetricStatement(connection, std::move(*use));
}

std::expected<void, MetricError> execute(db::Connection& connection, std::string_view sql) {
  auto done = db::execute_batch(connection, sql);
  if (!done) return std::unexpected(metric_error_from_sqlite(done.error()));
  return {};
}

std::optional<std::int64_t> minus_days(std::int64_t value, std::uint64_t days) {
  std::int64_t seconds = 0;
  if (days > kLargestSigned / 86400) return std::nullopt;
  seconds = static_cast<std::int64_t>(days) * 86400;
  std::int64_t result = 0;
  if (__builtin_sub_overflow(value, seconds, &result)) return std::nullopt;
  return result;
}

}  // namespace korvane::metrics::detail

#pragma once
// MetricError: the one error of the metric worker, its bucket store, rollup and maintenance,
// with its display texts, and the rule that turns a SQLite failure into one.

#include <cstdint>
#include <string_view>

#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::metrics {

enum class MetricError : std::uint8_t { QueueClosed, DatabaseBusy, ConstraintFailed, StorageFailed, WorkerTaskFailed };

// "metric command queue is closed", "metric database is busy", "metric constraint failed",
// "metric storage failed", "metric worker task failed".
std::string_view metric_error_text(MetricError error);

// Busy or locked gives DatabaseBusy, a constraint violation ConstraintFailed, anything else
// StorageFailed.
MetricError metric_error_from_sqlite(const db::SqliteError& error);
MetricError metric_error_from_store(const db::StoreError& error);

}  // namespace korvane::metrics

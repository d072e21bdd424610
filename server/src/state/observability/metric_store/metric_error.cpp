#include "state/observability/metric_store/metric_error.hpp"

#include <sqlite3.h>

namespace korvane::metrics {

std::string_view metric_error_text(MetricError error) {
  switch (error) {
    case MetricError::QueueClosed: return "metric command queue is closed";
    case MetricError::DatabaseBusy: return "metric database is busy";
    case MetricError::ConstraintFailed: return "metric constraint failed";
    case MetricError::StorageFailed: return "metric storage failed";
    case MetricError::WorkerTaskFailed: return "metric worker task failed";
  }
  return "metric storage failed";
}

MetricError metric_error_from_sqlite(const db::SqliteError& error) {
  if (error.kind != db::SqliteErrorKind::SqliteFailure) return MetricError::StorageFailed;
  switch (error.primary_code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return MetricError::DatabaseBusy;
    case SQLITE_CONSTRAINT: return MetricError::ConstraintFailed;
    default: return MetricError::StorageFailed;
  }
}

MetricError metric_error_from_store(const db::StoreError& error) {
  if (const auto* sqlite = error.source()) return metric_error_from_sqlite(*sqlite);
  return MetricError::StorageFailed;
}

}  // namespace korvane::metrics

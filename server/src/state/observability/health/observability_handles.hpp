#pragma once
// The observability handles that the admin server holds: the health of the JSON-lines file
// writer, of the operation store and of the operator-notice dispatcher, read without locks,
// and the log retention in days that they keep. Implemented by the observability services;
// the base router reads them per request.

#include <cstdint>

namespace korvane::observability {

struct ObservabilityHealth {
  bool file_unhealthy = false;
  std::uint64_t file_enqueue_dropped_events = 0;
  std::uint64_t file_worker_io_failures = 0;
  bool operation_unhealthy = false;
  std::uint64_t operation_failures = 0;
  std::uint64_t wallop_registry_snapshot_failed = 0;
  std::uint64_t wallop_dispatch_degraded = 0;
  std::uint64_t wallop_dispatch_attempted = 0;
  std::uint64_t wallop_dispatch_enqueued = 0;
  std::uint64_t wallop_dispatch_stale = 0;
  std::uint64_t wallop_dispatch_full = 0;
  std::uint64_t wallop_dispatch_closed = 0;
  friend bool operator==(const ObservabilityHealth&, const ObservabilityHealth&) = default;
};

class ObservabilityHandles {
 public:
  virtual ~ObservabilityHandles() = default;
  // The two flags and ten counters, each read once. Any thread.
  virtual ObservabilityHealth read_health() const = 0;
  // The log retention in days (at least 1).
  virtual void set_retention_days(std::uint32_t days) = 0;
};

}  // namespace korvane::observability

#pragma once
// The wait that ends serving and the exit-code rule of the stop. The wait watches the admin
// server task, the metric worker and the stop request at once, polling them from a randomly
// chosen one on every wake-up so that none starves the others; an absent task never ends.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/process/serve_run/service_bindings.hpp"
#include "base/os_signal/shutdown_request.hpp"
#include "rt/tasks/join_error.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::lib {

using AdminOutcome = std::expected<AdminServerResult, rt::JoinError>;
using MetricOutcome = std::optional<MetricError>;  // a failed worker task is WorkerTaskFailed

enum class StopCauseKind : std::uint8_t { AdminServerEnded, MetricWorkerEnded, StopRequested };

// Not an aggregate: it is initialised from a co_await (see the compiler trap in the architecture).
struct StopCause {
  StopCause() = default;

  StopCauseKind kind = StopCauseKind::StopRequested;
  std::optional<AdminOutcome> admin;    // AdminServerEnded
  std::optional<MetricOutcome> metric;  // MetricWorkerEnded
};

// Null handles are absent tasks. The stop request counts once it is true or every setter is gone.
rt::Awaitable<StopCause> wait_for_stop(rt::JoinHandle<AdminServerResult>* admin,
                                       rt::JoinHandle<MetricOutcome>* metric, os_signal::ShutdownWaiter stop);

// What the stop gathered for the exit code.
struct StopReport {
  std::optional<std::string> shutdown_error;  // the ordered shutdown's registry error (already written)
  bool metric_ended_first = false;
  MetricOutcome metric;
  std::optional<AdminOutcome> admin;  // none: no admin server ran, which counts as normal
};

// The first rule that applies: a shutdown error, 1; the metric worker ended first, "metric
// worker stopped before application shutdown" or "metric worker failed: <error>", 1; a metric
// error, "metric worker shutdown failed: <error>", 1; the admin server returned normally (or
// none ran), 0; the admin task failed, "administration task failed: <failure>", 1; an admin
// failure, its JSON line, 1.
int stop_exit_code(const StopReport& report, const std::function<void(std::string_view)>& write_line);

}  // namespace korvane::lib

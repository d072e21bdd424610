#pragma once
// The dashboard's realtime service in the serve sequence: the live statistics over the
// service's registry, shares and level names, the process sampler's live side, the KPI history
// refilled from the metric worker's one-minute rows since local midnight (or the line
// "KORVANE_KPI_HISTORY_DEGRADED load error=<text>" and an empty history), and the minute figures
// it hands the sampler.

#include "app/process/serve_run/service_bindings.hpp"
#include "state/observability/process_metrics/process_sampler.hpp"

namespace korvane::metrics {

// The running process metrics sampler as the serve sequence holds it.
class ProcessMetricsHandle {
 public:
  explicit ProcessMetricsHandle(process_metrics::ProcessMetricsHandle started) : sampler(std::move(started)) {}
  process_metrics::ProcessMetricsHandle sampler;
};

}  // namespace korvane::metrics

namespace korvane::main {

rt::Awaitable<lib::Realtime> start_realtime(runtime_bootstrap::OpenNapService service,
                                            std::shared_ptr<observability::ActivityCounters> activity,
                                            lib::ProcessMetrics sampler, lib::MetricWorker worker);
rt::Awaitable<void> stop_realtime(lib::Realtime realtime);

}  // namespace korvane::main

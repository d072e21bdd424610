#pragma once
// The process metrics sampler: one task that, on every wall-clock multiple of its interval
// (start-up passes 60 seconds), samples the process, asks the installed KPI provider for the
// minute's server figures and hands the completed minute to the metric worker. While viewers
// (the console's live streams) are registered it also samples every 2, 5 or 10 seconds, slower
// when sampling is heavy, and publishes the newest sample to them through a latest-value
// channel. A sample that cannot be taken or a minute the worker refuses gives one degraded
// line and the task goes on; it ends only when it is told to stop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <atomic>

#include "rt/awaitable.hpp"
#include "rt/sync/notify.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"
#include "state/observability/metric_worker/metric_worker.hpp"
#include "state/observability/process_metrics/process_sampling.hpp"

namespace korvane::process_metrics {

enum class ProcessMetricsError : std::uint8_t { InvalidInterval, RuntimeRequired, Unavailable, TaskFailed };
// "process metrics interval must be positive", "process metrics require the async runtime",
// "current process metrics are unavailable", "process metrics task failed".
std::string_view process_metrics_error_text(ProcessMetricsError error);

// The minute's server figures (online users to free disk bytes) for a copy of its sample.
class MinuteKpiProvider {
 public:
  virtual ~MinuteKpiProvider() = default;
  virtual rt::Awaitable<metrics::MinuteActivity> minute_figures(ProcessSample sample) = 0;
};

// Where the task learns the time; tests pass their own.
struct SamplerClock {
  std::function<WallTime()> wall = [] { return std::chrono::system_clock::now(); };
};

// The live view's pace: level 0, 1 or 2 waits 2, 5 or 10 seconds between samples. Three light
// samples in a row move one level faster; one heavy sample moves one level slower.
struct Cadence {
  std::uint8_t level = 0;
  std::uint8_t light_samples = 0;  // saturates at 255
  friend bool operator==(const Cadence&, const Cadence&) = default;
};
Cadence next_cadence(Cadence cadence, bool light);
std::chrono::nanoseconds cadence_delay(std::uint8_t level);
// Light: the sampling took less than the delay and woke less than a quarter of it late.
bool is_light_sample(std::chrono::nanoseconds took, std::chrono::nanoseconds late, std::chrono::nanoseconds delay);

// Who watches: the count of registered viewers, the signal that wakes the task when it changes,
// and the cadence level the live view runs at (0 while nobody watches).
struct ViewerState {
  std::atomic<std::uint64_t> count{0};
  rt::Notify signal;
  std::atomic<std::uint8_t> cadence_level{0};
};

// One registered viewer, for as long as it lives.
class ViewerRegistration {
 public:
  explicit ViewerRegistration(std::shared_ptr<ViewerState> viewers);
  ViewerRegistration(ViewerRegistration&& other) noexcept = default;
  ViewerRegistration& operator=(ViewerRegistration&& other) noexcept;
  ViewerRegistration(const ViewerRegistration&) = delete;
  ViewerRegistration& operator=(const ViewerRegistration&) = delete;
  ~ViewerRegistration();

 private:
  void release();
  std::shared_ptr<ViewerState> viewers_;
};

struct ProcessMetricsHandle {
  std::optional<HostInfo> host_info;
  // The newest sample; the initial one has both readings unsupported ("initializing").
  rt::watch::Receiver<ProcessSample> snapshots;
  rt::watch::Sender<bool> stop;
  std::shared_ptr<ViewerState> viewers;
  std::shared_ptr<std::mutex> provider_lock;
  std::shared_ptr<std::shared_ptr<MinuteKpiProvider>> provider;
  rt::JoinHandle<std::expected<void, ProcessMetricsError>> task;

  void install_kpi_provider(std::shared_ptr<MinuteKpiProvider> installed);
  ViewerRegistration register_viewer() const { return ViewerRegistration(viewers); }
};

// The degraded line of a minute: "KORVANE_PROCESS_METRICS_DEGRADED stage=<stage> error=<text>".
std::string process_metrics_degraded_line(std::string_view stage, std::string_view error);

// Takes one priming sample (so that the first minute has a CPU reading) and spawns the task on
// the caller's executor. InvalidInterval for an interval of zero.
[[nodiscard]] rt::Awaitable<std::expected<ProcessMetricsHandle, ProcessMetricsError>> start_process_metrics(
    std::unique_ptr<ProcessSampleSource> source, std::shared_ptr<metrics::CompletedMinuteSink> sink,
    std::chrono::nanoseconds interval, SamplerClock clock = {});

// Tells the task to stop; "process metrics shutdown signal failed: process metrics task failed"
// when nothing listens any more.
void stop_process_metrics(ProcessMetricsHandle& handle, const std::function<void(std::string_view)>& write_line);

// Awaits the task (the one place that does): none when it ended cleanly, else its error, with
// the line "process metrics worker stopped: " and the error's text; a task that failed or was
// cancelled is TaskFailed.
rt::Awaitable<std::optional<ProcessMetricsError>> supervise_process_metrics_worker(
    rt::JoinHandle<std::expected<void, ProcessMetricsError>> task,
    std::function<void(std::string_view)> write_line);

}  // namespace korvane::process_metrics

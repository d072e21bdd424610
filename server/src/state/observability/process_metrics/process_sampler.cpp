#include "state/observability/process_metrics/process_sampler.hpp"

#include <iostream>
#include <string>
#include <utility>

#include "rt/blocking.hpp"
#include "rt/io_context_ref.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"

namespace korvane::process_metrics {
namespace {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

std::int64_t wall_nanos(WallTime at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::int64_t wall_seconds(WallTime at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The minute's figures from the provider, or none when it takes longer than the interval.
rt::Awaitable<metrics::MinuteActivity> minute_figures(std::mutex& slot_lock,
                                                       const std::shared_ptr<MinuteKpiProvider>& slot,
                                                       const ProcessSample& sample, std::chrono::nanoseconds interval) {
  std::shared_ptr<MinuteKpiProvider> provider;
  {
    std::lock_guard lock(slot_lock);
    provider = slot;
  }
  if (!provider) co_return metrics::MinuteActivity{};
  auto asked = provider->minute_figures(sample);
  auto answered = co_await rt::timeout(interval, std::move(asked));
  if (answered) co_return std::move(*answered);
  write_stderr_line("KORVANE_MINUTE_KPI_TIMEOUT limit_seconds=" +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(interval).count()) +
                    " written=null");
  co_return metrics::MinuteActivity{};
}

struct SamplerState {
  std::unique_ptr<ProcessSampleSource> source;
  std::shared_ptr<metrics::CompletedMinuteSink> sink;
  std::chrono::nanoseconds interval;
  SamplerClock clock;
  CpuWindow window;
  std::shared_ptr<std::mutex> provider_lock;
  std::shared_ptr<std::shared_ptr<MinuteKpiProvider>> provider;
};

// One minute step: sample, figures, hand-over. Failures are lines; the task goes on.
rt::Awaitable<void> minute_step(SamplerState& state) {
  const WallTime at = state.clock.wall();
  // The /proc reads and the data root's statvfs may stall: they run on the blocking pool.
  auto sampling = [&state, at] { return state.source->sample(at); };
  auto sampled = co_await rt::run_blocking(std::move(sampling));
  if (!sampled) {
    write_stderr_line(process_metrics_degraded_line("sample", sampled.error()));
    co_return;
  }
  ProcessSample sample = std::move(*sampled);
  sample.cpu_percent = state.window.average(sample.cpu_percent, at);
  metrics::MinuteActivity activity = co_await minute_figures(*state.provider_lock, *state.provider, sample, state.interval);
  if (sample.cpu_percent.state == ReadingState::Unsupported ||
      sample.resident_memory_bytes.state == ReadingState::Unsupported) {
    co_return;  // a minute without both readings is not recorded
  }
  if (!activity.disk_free_bytes) activity.disk_free_bytes = sample.disk_free_bytes;
  metrics::MinuteSample minute;
  minute.activity = activity;
  minute.sampled_at = wall_seconds(at);
  minute.cpu_percent = sample.cpu_percent.value.value_or(0);
  minute.resident_memory_bytes = sample.resident_memory_bytes.value.value_or(0);
  auto recorded = co_await state.sink->record_completed_minute(minute);
  if (!recorded) {
    write_stderr_line(process_metrics_degraded_line("record", metrics::metric_error_text(recorded.error())));
  }
}

rt::Awaitable<std::expected<void, ProcessMetricsError>> run_sampler(std::shared_ptr<SamplerState> state,
                                                                    rt::watch::Receiver<bool> stop) {
  for (;;) {
    const auto wait = minute_wait(wall_nanos(state->clock.wall()), state->interval);
    if (!wait) co_return std::unexpected(ProcessMetricsError::InvalidInterval);
    const auto deadline = rt::Clock::now() + *wait;
    for (;;) {
      auto woke = co_await rt::select_biased(stop.changed_branch(), rt::sleep_until_branch(deadline));
      if (woke.index() == 1) break;
      const auto& changed = std::get<0>(woke);
      if (!changed || stop.borrow()) co_return std::expected<void, ProcessMetricsError>{};
    }
    co_await minute_step(*state);
  }
}

}  // namespace

std::string_view process_metrics_error_text(ProcessMetricsError error) {
  switch (error) {
    case ProcessMetricsError::InvalidInterval: return "process metrics interval must be positive";
    case ProcessMetricsError::RuntimeRequired: return "process metrics require the async runtime";
    case ProcessMetricsError::Unavailable: return "current process metrics are unavailable";
    case ProcessMetricsError::TaskFailed: return "process metrics task failed";
  }
  return "process metrics task failed";
}

std::string process_metrics_degraded_line(std::string_view stage, std::string_view error) {
  std::string line = "KORVANE_PROCESS_METRICS_DEGRADED stage=";
  line.append(stage);
  line.append(" error=");
  line.append(error);
  return line;
}

void ProcessMetricsHandle::install_kpi_provider(std::shared_ptr<MinuteKpiProvider> installed) {
  std::lock_guard lock(*provider_lock);
  *provider = std::move(installed);
}

rt::Awaitable<std::expected<ProcessMetricsHandle, ProcessMetricsError>> start_process_metrics(
    std::unique_ptr<ProcessSampleSource> source, std::shared_ptr<metrics::CompletedMinuteSink> sink,
    std::chrono::nanoseconds interval, SamplerClock clock) {
  if (interval.count() <= 0) co_return std::unexpected(ProcessMetricsError::InvalidInterval);
  if (!source || !sink) co_return std::unexpected(ProcessMetricsError::Unavailable);
  // The CPU reading needs an earlier refresh; this one primes it (and checks /proc is there).
  auto priming = [&source, at = clock.wall()] { return source->sample(at); };
  auto primed = co_await rt::run_blocking(std::move(priming));
  if (!primed) co_return std::unexpected(ProcessMetricsError::Unavailable);
  auto [stop_sender, stop_receiver] = rt::watch::channel<bool>(false);
  ProcessMetricsHandle handle{std::move(stop_sender), std::make_shared<std::mutex>(),
                              std::make_shared<std::shared_ptr<MinuteKpiProvider>>(), {}};
  auto state = std::make_shared<SamplerState>(SamplerState{std::move(source), std::move(sink), interval,
                                                           std::move(clock), CpuWindow(interval),
                                                           handle.provider_lock, handle.provider});
  auto executor = co_await rt::current_executor;
  handle.task = rt::spawn(executor, run_sampler(std::move(state), std::move(stop_receiver)));
  co_return std::move(handle);
}

void stop_process_metrics(ProcessMetricsHandle& handle, const std::function<void(std::string_view)>& write_line) {
  if (!handle.stop.send(true)) {
    write_line("process metrics shutdown signal failed: " +
               std::string(process_metrics_error_text(ProcessMetricsError::TaskFailed)));
  }
}

rt::Awaitable<std::optional<ProcessMetricsError>> supervise_process_metrics_worker(
    rt::JoinHandle<std::expected<void, ProcessMetricsError>> task, std::function<void(std::string_view)> write_line) {
  if (!task.valid()) co_return std::nullopt;
  auto ended = co_await task.join();
  std::optional<ProcessMetricsError> error;
  if (!ended) {
    error = ProcessMetricsError::TaskFailed;
  } else if (!*ended) {
    error = ended->error();
  }
  if (error) write_line("process metrics worker stopped: " + std::string(process_metrics_error_text(*error)));
  co_return error;
}

}  // namespace korvane::process_metrics

#include "state/observability/process_metrics/process_sampler.hpp"

#include <iostream>
#include <string>
#include <utility>

#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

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
  rt::watch::Sender<ProcessSample> snapshots;
  std::shared_ptr<ViewerState> viewers;
  Cadence cadence;
};

// One sample on the blocking pool (the /proc reads and the data root's statvfs may stall), its
// CPU reading averaged over the window; the text of the failure otherwise.
rt::Awaitable<std::expected<ProcessSample, std::string>> take_sample(SamplerState& state, WallTime at) {
  auto sampling = [&state, at] { return state.source->sample(at); };
  auto sampled = co_await rt::run_blocking(std::move(sampling));
  if (sampled) sampled->cpu_percent = state.window.average(sampled->cpu_percent, at);
  co_return sampled;
}

// One minute step: sample, figures, hand-over; the minute's sample when one was taken.
// Failures are lines; the task goes on.
rt::Awaitable<std::optional<ProcessSample>> minute_step(SamplerState& state) {
  const WallTime at = state.clock.wall();
  auto sampled = co_await take_sample(state, at);
  if (!sampled) {
    write_stderr_line(process_metrics_degraded_line("sample", sampled.error()));
    co_return std::nullopt;
  }
  ProcessSample sample = std::move(*sampled);
  metrics::MinuteActivity activity = co_await minute_figures(*state.provider_lock, *state.provider, sample, state.interval);
  if (sample.cpu_percent.state == ReadingState::Unsupported ||
      sample.resident_memory_bytes.state == ReadingState::Unsupported) {
    co_return sample;  // a minute without both readings is not recorded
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
  co_return sample;
}

// One live sample for the viewers; the next deadline, at the pace the sampling allows.
rt::Awaitable<rt::Clock::time_point> live_step(SamplerState& state, rt::Clock::time_point deadline) {
  const WallTime at = state.clock.wall();
  const auto woke = rt::Clock::now();
  const auto late = woke > deadline ? std::chrono::duration_cast<std::chrono::nanoseconds>(woke - deadline)
                                    : std::chrono::nanoseconds(0);
  auto sampled = co_await take_sample(state, at);
  if (!sampled) {
    write_stderr_line(process_metrics_degraded_line("live", sampled.error()));
    co_return rt::Clock::now() + cadence_delay(state.cadence.level);
  }
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(state.clock.wall() - at);
  state.cadence = next_cadence(state.cadence, is_light_sample(took, late, cadence_delay(state.cadence.level)));
  state.viewers->cadence_level.store(state.cadence.level);
  (void)state.snapshots.send(std::move(*sampled));
  co_return rt::Clock::now() + cadence_delay(state.cadence.level);
}

rt::Awaitable<std::expected<void, ProcessMetricsError>> run_sampler(std::shared_ptr<SamplerState> state,
                                                                    rt::watch::Receiver<bool> stop) {
  std::optional<rt::Clock::time_point> sample_deadline;
  for (;;) {
    const auto wait = minute_wait(wall_nanos(state->clock.wall()), state->interval);
    if (!wait) co_return std::unexpected(ProcessMetricsError::InvalidInterval);
    const auto deadline = rt::Clock::now() + *wait;
    for (;;) {
      // Made before the count is read, so a registration in between still wakes the task.
      auto viewers_changed = state->viewers->signal.notified();
      const auto live_at = sample_deadline.value_or(rt::Clock::now() + std::chrono::hours(24));
      auto woke = co_await rt::select_biased(stop.changed_branch(), rt::sleep_until_branch(deadline),
                                             std::move(viewers_changed), rt::sleep_until_branch(live_at));
      if (woke.index() == 1) break;
      if (woke.index() == 0) {
        const auto& changed = std::get<0>(woke);
        if (!changed || stop.borrow()) co_return std::expected<void, ProcessMetricsError>{};
        continue;
      }
      const bool watched = state->viewers->count.load() > 0;
      if (woke.index() == 2) {
        if (watched) {
          sample_deadline = rt::Clock::now();
        } else {
          sample_deadline.reset();
          state->cadence = Cadence{};
          state->viewers->cadence_level.store(0);
        }
        continue;
      }
      if (!watched || !sample_deadline) {
        sample_deadline.reset();
        continue;
      }
      sample_deadline = co_await live_step(*state, *sample_deadline);
    }
    auto minute = co_await minute_step(*state);
    if (minute && state->viewers->count.load() > 0) (void)state->snapshots.send(std::move(*minute));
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

Cadence next_cadence(Cadence cadence, bool light) {
  if (!light) return Cadence{static_cast<std::uint8_t>(cadence.level < 2 ? cadence.level + 1 : 2), 0};
  if (cadence.light_samples < 255) ++cadence.light_samples;
  if (cadence.light_samples >= 3) {
    cadence.light_samples = 0;
    if (cadence.level > 0) --cadence.level;
  }
  return cadence;
}

std::chrono::nanoseconds cadence_delay(std::uint8_t level) {
  switch (level) {
    case 0: return std::chrono::seconds(2);
    case 1: return std::chrono::seconds(5);
    default: return std::chrono::seconds(10);
  }
}

bool is_light_sample(std::chrono::nanoseconds took, std::chrono::nanoseconds late, std::chrono::nanoseconds delay) {
  // A quarter of the delay, compared without multiplying the lateness (which may be large).
  return took < delay && late < delay / 4;
}

ViewerRegistration::ViewerRegistration(std::shared_ptr<ViewerState> viewers) : viewers_(std::move(viewers)) {
  if (!viewers_) return;
  viewers_->count.fetch_add(1);
  viewers_->signal.notify_one();
}

ViewerRegistration& ViewerRegistration::operator=(ViewerRegistration&& other) noexcept {
  if (this != &other) {
    release();
    viewers_ = std::move(other.viewers_);
  }
  return *this;
}

ViewerRegistration::~ViewerRegistration() { release(); }

void ViewerRegistration::release() {
  if (!viewers_) return;
  viewers_->count.fetch_sub(1);
  viewers_->signal.notify_one();
  viewers_.reset();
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
  // The host's description is read once, with it.
  auto priming = [&source, at = clock.wall()] {
    return std::make_pair(source->sample(at), source->host_info());
  };
  auto primed = co_await rt::run_blocking(std::move(priming));
  if (!primed.first) co_return std::unexpected(ProcessMetricsError::Unavailable);
  auto [stop_sender, stop_receiver] = rt::watch::channel<bool>(false);
  auto [snapshot_sender, snapshot_receiver] = rt::watch::channel<ProcessSample>(ProcessSample{});
  ProcessMetricsHandle handle{std::move(primed.second),
                              std::move(snapshot_receiver),
                              std::move(stop_sender),
                              std::make_shared<ViewerState>(),
                              std::make_shared<std::mutex>(),
                              std::make_shared<std::shared_ptr<MinuteKpiProvider>>(),
                              {}};
  auto state = std::make_shared<SamplerState>(SamplerState{std::move(source), std::move(sink), interval,
                                                           std::move(clock), CpuWindow(interval),
                                                           handle.provider_lock, handle.provider,
                                                           std::move(snapshot_sender), handle.viewers, Cadence{}});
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

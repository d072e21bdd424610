#include "state/observability/process_metrics/process_sampling.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>

#include "state/observability/process_metrics/proc_readers.hpp"

namespace korvane::process_metrics {
namespace {

constexpr auto kLeastRefreshGap = std::chrono::milliseconds(200);

double seconds_of(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

ProcessReading<double> refresh_cpu_reading(CpuRefreshState& state, Monotonic now, double raw) {
  std::optional<std::string> reason;
  if (!state.last_refresh) {
    reason = "cpu_refresh_too_soon";
  } else {
    const auto since = now > *state.last_refresh ? now - *state.last_refresh : Monotonic::duration::zero();
    if (std::isfinite(raw) && state.primed && since >= kLeastRefreshGap) {
      state.last_good = raw;
      state.last_refresh = now;
      return ProcessReading<double>{ReadingState::Current, raw, {}};
    }
    if (since < kLeastRefreshGap) {
      reason = "cpu_refresh_too_soon";
    } else if (std::isfinite(raw)) {
      reason = "cpu_requires_second_refresh";
    } else {
      reason = "cpu_non_finite";
    }
  }
  state.primed = true;
  state.last_refresh = now;
  if (state.last_good) return ProcessReading<double>{ReadingState::Stale, state.last_good, {}};
  return unsupported_reading<double>(std::move(*reason));
}

ProcessReading<double> CpuWindow::average(const ProcessReading<double>& reading, WallTime at) {
  const auto gap = previous_ && at > *previous_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(at - *previous_)
                                                : std::chrono::nanoseconds::zero();
  previous_ = at;
  if (reading.state != ReadingState::Current || !reading.value) return reading;
  entries_.push_back(Entry{at, *reading.value, gap});
  while (!entries_.empty() && at - entries_.front().at >= window_) entries_.pop_front();
  double weighted = 0;
  double total = 0;
  for (const auto& entry : entries_) {
    weighted += seconds_of(entry.gap) * entry.value;
    total += seconds_of(entry.gap);
  }
  const double value = total > 0 ? weighted / total : *reading.value;
  return ProcessReading<double>{ReadingState::Current, value, {}};
}

std::optional<std::chrono::nanoseconds> minute_wait(std::int64_t wall_nanos, std::chrono::nanoseconds interval) {
  if (wall_nanos < 0 || interval.count() <= 0) return std::nullopt;
  const std::int64_t remainder = wall_nanos % interval.count();
  return remainder == 0 ? interval : interval - std::chrono::nanoseconds(remainder);
}

ProcSampleSource::ProcSampleSource(std::optional<std::filesystem::path> data_root)
    : data_root_(std::move(data_root)),
      ticks_per_second_(static_cast<std::uint64_t>(std::max<long>(1, ::sysconf(_SC_CLK_TCK)))),
      page_bytes_(static_cast<std::uint64_t>(std::max<long>(1, ::sysconf(_SC_PAGESIZE)))) {}

std::expected<ProcessSample, std::string> ProcSampleSource::sample(WallTime) {
  ProcessSample sample;
  const auto stat = read_small_file("/proc/self/stat");
  const auto ticks = stat ? parse_stat_cpu_ticks(*stat) : std::nullopt;
  const auto statm = read_small_file("/proc/self/statm");
  const auto pages = statm ? parse_statm_resident_pages(*statm) : std::nullopt;
  if (!ticks) return std::unexpected(std::string("/proc/self/stat unreadable"));
  if (!pages) return std::unexpected(std::string("/proc/self/statm unreadable"));
  const Monotonic now = std::chrono::steady_clock::now();
  double raw = std::nan("");
  if (previous_ticks_ && now > previous_ticks_->first && *ticks >= previous_ticks_->second) {
    const double cpu_seconds = static_cast<double>(*ticks - previous_ticks_->second) /
                               static_cast<double>(ticks_per_second_);
    raw = 100.0 * cpu_seconds / seconds_of(now - previous_ticks_->first);
  }
  previous_ticks_.emplace(now, *ticks);
  sample.cpu_percent = refresh_cpu_reading(refresh_, now, raw);
  std::uint64_t resident = 0;
  if (__builtin_mul_overflow(*pages, page_bytes_, &resident)) {
    sample.resident_memory_bytes = unsupported_reading<std::uint64_t>("resident_memory_overflow");
  } else {
    sample.resident_memory_bytes = ProcessReading<std::uint64_t>{ReadingState::Current, resident, {}};
  }
  if (const auto io = read_small_file("/proc/self/io")) {
    if (const auto bytes = parse_io_bytes(*io)) {
      sample.disk_read_bytes = bytes->read_bytes;
      sample.disk_write_bytes = bytes->write_bytes;
    }
  }
  if (data_root_) {
    struct statvfs space{};
    if (::statvfs(data_root_->c_str(), &space) == 0) {
      sample.disk_free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
      sample.disk_total_bytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
    }
  }
  return sample;
}

std::optional<HostInfo> ProcSampleSource::host_info() {
  const auto cpuinfo = read_small_file("/proc/cpuinfo", 1 << 20);
  const auto cpu = cpuinfo ? parse_cpuinfo(*cpuinfo) : std::nullopt;
  if (!cpu) return std::nullopt;
  const auto meminfo = read_small_file("/proc/meminfo", 1 << 16);
  const auto memory = meminfo ? parse_meminfo_total_bytes(*meminfo) : std::nullopt;
  return HostInfo{cpu->name, cpu->frequency_mhz, memory.value_or(0)};
}

}  // namespace korvane::process_metrics

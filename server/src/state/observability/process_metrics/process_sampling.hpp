#pragma once
// What one process sample holds and how it is taken: the reading of a figure (current, stale or
// unsupported), the CPU reading's refresh rule and its time-weighted window, the wait until the
// next minute step, and the sample source over the process's /proc files and the data root's
// file system. Used by the process metrics sampler; pure apart from the source.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane::process_metrics {

enum class ReadingState : std::uint8_t { Current, Stale, Unsupported };

template <class T>
struct ProcessReading {
  ReadingState state = ReadingState::Unsupported;
  std::optional<T> value;
  std::string reason;  // unsupported only
  friend bool operator==(const ProcessReading&, const ProcessReading&) = default;
};

template <class T>
ProcessReading<T> unsupported_reading(std::string reason) {
  return ProcessReading<T>{ReadingState::Unsupported, std::nullopt, std::move(reason)};
}

struct ProcessSample {
  std::optional<std::uint64_t> disk_read_bytes;
  std::optional<std::uint64_t> disk_write_bytes;
  std::optional<std::uint64_t> disk_free_bytes;
  std::optional<std::uint64_t> disk_total_bytes;
  ProcessReading<double> cpu_percent = unsupported_reading<double>("initializing");
  ProcessReading<std::uint64_t> resident_memory_bytes = unsupported_reading<std::uint64_t>("initializing");
};

using Monotonic = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The CPU usage of a process is meaningful only after two refreshes at least 200 ms apart.
struct CpuRefreshState {
  std::optional<Monotonic> last_refresh;
  bool primed = false;
  std::optional<double> last_good;
};
ProcessReading<double> refresh_cpu_reading(CpuRefreshState& state, Monotonic now, double raw);

// The CPU readings of the last window, each weighted by the time since the sample before it.
class CpuWindow {
 public:
  explicit CpuWindow(std::chrono::nanoseconds window) : window_(window) {}
  // A reading that is not current passes through (it still moves the previous-sample time).
  ProcessReading<double> average(const ProcessReading<double>& reading, WallTime at);

 private:
  struct Entry {
    WallTime at;
    double value;
    std::chrono::nanoseconds gap;
  };
  std::chrono::nanoseconds window_;
  std::deque<Entry> entries_;
  std::optional<WallTime> previous_;
};

// The wait from the wall time (nanoseconds since 1970) to the next multiple of the interval;
// the whole interval on an exact multiple. None before 1970 or for an interval of zero.
std::optional<std::chrono::nanoseconds> minute_wait(std::int64_t wall_nanos, std::chrono::nanoseconds interval);

// The machine the process runs on, read once at start.
struct HostInfo {
  std::string cpu_name;
  std::uint64_t cpu_frequency_mhz = 0;
  std::uint64_t total_memory_bytes = 0;
  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

// Where samples come from.
class ProcessSampleSource {
 public:
  virtual ~ProcessSampleSource() = default;
  // A failure is a text for the degraded line.
  virtual std::expected<ProcessSample, std::string> sample(WallTime at) = 0;
  // None when the source lists no processor.
  virtual std::optional<HostInfo> host_info() { return std::nullopt; }
};

// The running process through /proc/self and the data root's file system (none: no disk
// figures).
class ProcSampleSource final : public ProcessSampleSource {
 public:
  explicit ProcSampleSource(std::optional<std::filesystem::path> data_root);
  std::expected<ProcessSample, std::string> sample(WallTime at) override;
  // /proc/cpuinfo and /proc/meminfo.
  std::optional<HostInfo> host_info() override;

 private:
  std::optional<std::filesystem::path> data_root_;
  std::uint64_t ticks_per_second_;
  std::uint64_t page_bytes_;
  CpuRefreshState refresh_;
  std::optional<std::pair<Monotonic, std::uint64_t>> previous_ticks_;
};

}  // namespace korvane::process_metrics

// What the kernel's per-process files hold, read each minute by the process metrics sampler:
// /proc/self/stat, /proc/self/statm and /proc/self/io.

#include "message_input.hpp"
#include "state/observability/process_metrics/proc_readers.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(process_files) {
  const auto text = as_text(data, size);
  (void)process_metrics::parse_stat_cpu_ticks(text);
  (void)process_metrics::parse_statm_resident_pages(text);
  (void)process_metrics::parse_io_bytes(text);
  return 0;
}

}  // namespace korvane::fuzz

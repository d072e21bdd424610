#include "state/observability/background_posts/background_posts.hpp"

#include <algorithm>

namespace korvane::observability {
namespace {

void raise_peak(std::atomic<std::uint64_t>& peak, std::int64_t value) {
  const auto wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
  auto held = peak.load(std::memory_order_relaxed);
  while (held < wanted && !peak.compare_exchange_weak(held, wanted, std::memory_order_relaxed)) {
  }
}

}  // namespace

void record_metric_peaks(MetricPeaks* peaks, std::int64_t a, std::int64_t b, std::int64_t c) {
  if (peaks == nullptr) return;
  raise_peak(peaks->first, a);
  raise_peak(peaks->second, b);
  raise_peak(peaks->third, c);
}

bool post_worker_record(WorkerRecordQueue* queue, std::string_view first, std::string_view second,
                        std::int64_t number, bool flag) {
  if (queue == nullptr) return false;
  return queue->post(WorkerRecord{std::string(first), std::string(second), number, flag});
}

bool post_text_event(TextEventQueue* queue, std::string_view text) {
  if (queue == nullptr) return false;
  return queue->post(std::string(text));
}

}  // namespace korvane::observability

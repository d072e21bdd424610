#include "app/runtime/periodic_tasks/live_statistics.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/runtime/periodic_tasks/statistics_push.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

std::uint64_t sample_sum(std::uint64_t a, std::int64_t linked) {
  if (linked <= 0) return a;
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, static_cast<std::uint64_t>(linked), &sum) ? std::numeric_limits<std::uint64_t>::max()
                                                                             : sum;
}

}  // namespace

void raise_statistics_peak(std::atomic<std::int64_t>& peak, std::uint64_t value) {
  const auto clamped = static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < clamped && !peak.compare_exchange_weak(seen, clamped, std::memory_order_relaxed)) {
  }
}

rt::Awaitable<LiveStatisticsSample> take_live_statistics_sample(LiveStatisticsSources sources) {
  LiveStatisticsSample sample;
  if (auto online = sources.registry->count_distinct_online_users()) sample.online_users = *online;
  if (sources.linked_servers) sample.linked_servers = co_await sources.linked_servers();
  if (sources.share_totals) sample.shares = co_await sources.share_totals();

  // Counted in the registry with no session copied: this runs at every publication while a
  // dashboard watches, every two seconds.
  if (auto by_level = sources.registry->count_users_by_level()) sample.users_by_level = *by_level;
  if (sources.level_names) {
    const auto names = live_settings::read_level_names(*sources.level_names);
    std::copy(names.begin(), names.end(), sample.level_names.begin());
  } else {
    std::copy(open_nap_settings::kBuiltInLevelNames.begin(), open_nap_settings::kBuiltInLevelNames.end(),
              sample.level_names.begin());
  }

  if (sample.online_users && sample.shares) {
    remote_user_directory::StatsTotals linked;
    if (sources.remote_users) {
      if (auto read = sources.remote_users->snapshot_server_stats()) linked = *read;
    }
    NetworkSample network;
    network.users = sample_sum(*sample.online_users, linked.users);
    network.files = sample_sum(sample.shares->files, linked.files);
    network.bytes = sample_sum(sample.shares->bytes, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                         linked.size, std::numeric_limits<std::int64_t>::max())));
    raise_statistics_peak(sources.peaks->users, network.users);
    raise_statistics_peak(sources.peaks->files, network.files);
    raise_statistics_peak(sources.peaks->bytes, network.bytes);
    network.peak_users = sources.peaks->users.load();
    network.peak_files = sources.peaks->files.load();
    network.peak_bytes = sources.peaks->bytes.load();
    sample.network = network;
  }
  co_return sample;
}

LiveStatisticsProvider live_statistics_provider(LiveStatisticsSources sources) {
  return [sources = std::move(sources)] { return take_live_statistics_sample(sources); };
}

LiveStatisticsSources live_statistics_sources(const SessionRuntimeContext& context,
                                              std::shared_ptr<StatisticsPeaks> peaks) {
  LiveStatisticsSources sources;
  sources.registry = context.session_registry;
  sources.remote_users = context.remote_users;
  sources.level_names = context.cells.level_names;
  sources.peaks = std::move(peaks);
  sources.linked_servers = linked_server_counter(context);
  // The shares the dashboard counts are the committed ones, as the statistics push reads them.
  if (auto share_runtime = context.share_runtime) {
    sources.share_totals = [share_runtime] { return read_share_runtime_totals(share_runtime); };
  }
  return sources;
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks

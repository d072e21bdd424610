#include "admin/console/realtime/realtime_service.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "admin/console/realtime/dashboard_records.hpp"
#include "admin/console/realtime/rate_window.hpp"
#include "hex_text.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/notify.hpp"
#include "base/os_datetime/local_time.hpp"
#include "rt/tasks/select.hpp"
#include "state/observability/kpi_history/activity_series.hpp"
#include "storage/db/random_uuid.hpp"

namespace korvane::admin_realtime {
namespace {

using observability::Activity;
using process_metrics::ProcessSample;
using process_metrics::ReadingState;
using Steady = std::chrono::steady_clock;

std::optional<double> as_double(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

template <class T>
std::optional<double> reading_value(const process_metrics::ProcessReading<T>& reading) {
  if (reading.state == ReadingState::Unsupported || !reading.value) return std::nullopt;
  return static_cast<double>(*reading.value);
}

std::optional<std::uint64_t> rate_of(RateWindow& window, Steady::time_point now, std::optional<std::uint64_t> total) {
  if (!total) {
    window.clear();
    return std::nullopt;
  }
  return window.push(now, *total);
}

}  // namespace

namespace detail {

// What the service, its publisher, its subscriptions and its minute figures share.
struct RealtimeCore {
  RealtimeCore(RealtimeSources given, std::string epoch_text, rt::watch::Receiver<StatusCell> status)
      : sources(std::move(given)), epoch(std::move(epoch_text)), prototype(std::move(status)) {}

  std::int64_t now_seconds() const {
    return sources.wall_seconds ? sources.wall_seconds() : os_datetime::unix_time_now_seconds();
  }

  // Sets the holder's figures from a fresh reading; a figure that could not be read stays.
  rt::Awaitable<LiveFigures> refresh_figures() {
    LiveFigures figures;
    if (sources.figures) figures = co_await sources.figures();
    auto& statistics = *sources.statistics;
    if (figures.online_users) kpi_history::set_online_users(statistics, *figures.online_users);
    statistics.connected_links.store(figures.connected_links);
    if (figures.committed_files) kpi_history::set_committed_files(statistics, *figures.committed_files);
    if (figures.committed_bytes) kpi_history::set_committed_bytes_sample(statistics, figures.committed_bytes);
    co_return figures;
  }

  RealtimeSources sources;
  const std::string epoch;
  const rt::watch::Receiver<StatusCell> prototype;  // copied by each subscription, never waited on
  std::atomic<std::uint64_t> subscribers{0};
  rt::Notify subscribers_changed;

  mutable std::mutex history_lock;
  kpi_history::KpiHistory history{1440};

  // The minute figures' own byte totals and disk windows.
  std::mutex minute_lock;
  std::optional<std::tuple<Steady::time_point, std::uint64_t, std::uint64_t>> previous_minute;
  RateWindow minute_disk_read;
  RateWindow minute_disk_write;
};

}  // namespace detail

namespace {

using detail::RealtimeCore;

// The three activity series, newest minute only or every one.
std::vector<MetricSeries> activity_series(observability::ActivityCounters& counters, bool newest_only) {
  std::vector<MetricSeries> out;
  constexpr std::array<std::pair<Activity, MetricSeriesId>, 3> kActivities = {
      std::pair{Activity::Searches, MetricSeriesId::Searches},
      std::pair{Activity::Transfers, MetricSeriesId::Transfers},
      std::pair{Activity::Browses, MetricSeriesId::Browses}};
  for (const auto& [activity, id] : kActivities) {
    MetricSeries series;
    series.id = id;
    if (auto taken = kpi_history::snapshot_activity_series(counters[activity], id, newest_only)) {
      for (auto& point : taken->points) {
        series.points.push_back(SeriesPoint{std::move(point.sampled_at_utc), static_cast<double>(point.value)});
      }
    }
    out.push_back(std::move(series));
  }
  return out;
}

DashboardSnapshot build_snapshot(RealtimeCore& core, const ProcessSample& sample, const LiveFigures& figures,
                                 Steady::time_point now) {
  DashboardSnapshot snapshot;
  snapshot.hardware = core.sources.host_info;
  snapshot.online_users_by_level = figures.users_by_level;
  snapshot.online_user_level_names = figures.level_names;
  if (core.sources.statistics->counters) snapshot.activity = activity_series(*core.sources.statistics->counters, true);
  snapshot.counters = kpi_history::snapshot_live_statistics(*core.sources.statistics, now);
  snapshot.cpu_percent = sample.cpu_percent;
  snapshot.resident_memory_bytes = sample.resident_memory_bytes;
  snapshot.disk.free_bytes = sample.disk_free_bytes;
  snapshot.disk.total_bytes = sample.disk_total_bytes;
  snapshot.linked_network = figures.linked_network;
  snapshot.sampled_at_utc = record_time_text(core.now_seconds());
  return snapshot;
}

StatusCell publish_cell(RealtimeCore& core, std::uint64_t sequence, std::uint64_t cadence, DashboardSnapshot snapshot) {
  RealtimeStatus status{core.epoch, sequence, cadence, std::move(snapshot)};
  return std::make_shared<const PublishedStatus>(PublishedStatus{sequence, write_realtime_status(status)});
}

// The four byte windows of the publisher.
struct PublisherWindows {
  RateWindow received;
  RateWindow transmitted;
  RateWindow disk_read;
  RateWindow disk_write;
  void clear() {
    received.clear();
    transmitted.clear();
    disk_read.clear();
    disk_write.clear();
  }
};

// One publication from one new sample.
rt::Awaitable<void> publish(RealtimeCore& core, rt::watch::Sender<StatusCell>& status, PublisherWindows& windows,
                            std::uint64_t& sequence, const ProcessSample& sample) {
  const LiveFigures figures = co_await core.refresh_figures();
  const auto now = Steady::now();
  DashboardSnapshot snapshot = build_snapshot(core, sample, figures, now);
  const auto received = windows.received.push(now, snapshot.counters.received_bytes_since_start);
  const auto transmitted = windows.transmitted.push(now, snapshot.counters.transmitted_bytes_since_start);
  std::optional<std::uint64_t> disk_read;
  std::optional<std::uint64_t> disk_write;
  if (sample.disk_read_bytes && sample.disk_write_bytes) {
    disk_read = windows.disk_read.push(now, *sample.disk_read_bytes);
    disk_write = windows.disk_write.push(now, *sample.disk_write_bytes);
  } else {
    windows.disk_read.clear();
    windows.disk_write.clear();
  }
  snapshot.receive_bytes_per_second = received.value_or(0);
  snapshot.transmit_bytes_per_second = transmitted.value_or(0);
  snapshot.disk.read_bytes_per_second = disk_read;
  snapshot.disk.write_bytes_per_second = disk_write;
  ++sequence;
  const std::uint64_t cadence = cadence_seconds(core.sources.viewers->cadence_level.load());

  const kpi_history::KpiSample point = {static_cast<double>(snapshot.counters.online_users),
                                        static_cast<double>(snapshot.counters.committed_files),
                                        static_cast<double>(snapshot.counters.connected_links),
                                        reading_value(sample.cpu_percent),
                                        reading_value(sample.resident_memory_bytes),
                                        as_double(received),
                                        as_double(transmitted),
                                        as_double(disk_read),
                                        as_double(disk_write),
                                        as_double(sample.disk_free_bytes)};
  {
    std::lock_guard lock(core.history_lock);
    kpi_history::record_kpi_point(core.history, core.now_seconds(), point);
  }
  (void)status.send(publish_cell(core, sequence, cadence, std::move(snapshot)));
}

// Waits while nobody watches; false when the service stops.
rt::Awaitable<bool> wait_for_subscribers(RealtimeCore& core, rt::watch::Receiver<bool>& stop) {
  for (;;) {
    auto changed = core.subscribers_changed.notified();
    changed.enable();
    if (core.subscribers.load() > 0) co_return true;
    auto woke = co_await rt::select_biased(stop.changed_branch(), std::move(changed));
    if (woke.index() == 0 && (!std::get<0>(woke) || stop.borrow())) co_return false;
  }
}

rt::Awaitable<void> run_publisher(std::shared_ptr<RealtimeCore> core, rt::watch::Sender<StatusCell> status,
                                  rt::watch::Receiver<bool> stop) {
  PublisherWindows windows;
  std::uint64_t sequence = 0;
  for (;;) {
    windows.clear();
    if (!co_await wait_for_subscribers(*core, stop)) co_return;
    // Watching: the sampler samples for us (at once, then at its cadence).
    auto samples = *core->sources.samples;
    (void)samples.borrow_and_update();
    process_metrics::ViewerRegistration viewer(core->sources.viewers);
    const auto seeded = kpi_history::snapshot_live_statistics(*core->sources.statistics, Steady::now());
    const auto now = Steady::now();
    (void)windows.received.push(now, seeded.received_bytes_since_start);
    (void)windows.transmitted.push(now, seeded.transmitted_bytes_since_start);
    for (;;) {
      auto changed = core->subscribers_changed.notified();
      changed.enable();
      if (core->subscribers.load() == 0) break;
      auto woke = co_await rt::select_biased(stop.changed_branch(), std::move(changed), samples.changed_branch());
      if (woke.index() == 0) {
        if (!std::get<0>(woke) || stop.borrow()) co_return;
        continue;
      }
      if (woke.index() == 1) continue;
      if (!std::get<2>(woke)) co_return;  // the sampler is gone
      const ProcessSample sample = samples.borrow_and_update();
      co_await publish(*core, status, windows, sequence, sample);
    }
  }
}

// The figures of one stored minute.
class MinuteFigures final : public process_metrics::MinuteKpiProvider {
 public:
  explicit MinuteFigures(std::shared_ptr<RealtimeCore> core) : core_(std::move(core)) {}

  rt::Awaitable<metrics::MinuteActivity> minute_figures(ProcessSample sample) override {
    auto core = core_;
    const LiveFigures figures = co_await core->refresh_figures();
    const auto now = Steady::now();
    const auto counters = kpi_history::snapshot_live_statistics(*core->sources.statistics, now);
    metrics::MinuteActivity out;
    out.online_users = as_double(figures.online_users);
    out.committed_files = as_double(figures.committed_files);
    out.connected_links = static_cast<double>(figures.connected_links);
    out.searches = counters.searches_last_minute;
    out.transfers = counters.transfers_last_minute;
    out.browses = counters.browses_last_minute;
    out.disk_free_bytes = sample.disk_free_bytes;
    std::lock_guard lock(core->minute_lock);
    const std::uint64_t received = counters.received_bytes_since_start;
    const std::uint64_t sent = counters.transmitted_bytes_since_start;
    if (core->previous_minute) {
      const auto [then, received_then, sent_then] = *core->previous_minute;
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
      if (elapsed > 0) {
        const auto per_second = [elapsed](std::uint64_t current, std::uint64_t before) {
          const double delta = current > before ? static_cast<double>(current - before) : 0.0;
          return delta * 1e9 / static_cast<double>(elapsed);
        };
        out.receive_bytes_per_second = per_second(received, received_then);
        out.transmit_bytes_per_second = per_second(sent, sent_then);
      }
    }
    core->previous_minute.emplace(now, received, sent);
    out.disk_read_bytes_per_second = as_double(rate_of(core->minute_disk_read, now,
                                                       sample.disk_write_bytes ? sample.disk_read_bytes : std::nullopt));
    out.disk_write_bytes_per_second = as_double(rate_of(core->minute_disk_write, now,
                                                        sample.disk_read_bytes ? sample.disk_write_bytes : std::nullopt));
    co_return out;
  }

 private:
  std::shared_ptr<RealtimeCore> core_;
};

}  // namespace

std::uint64_t cadence_seconds(std::uint8_t level) {
  switch (level) {
    case 1: return 5;
    case 2: return 10;
    default: return 2;
  }
}

void seed_activity_window(observability::ActivityCounter& counter,
                          const std::vector<observability::MinuteCount>& stored) {
  auto seed = [&stored](std::deque<observability::MinuteCount>& ring) {
    const auto oldest = ring.empty() ? std::optional<std::int64_t>{} : ring.front().minute_start;
    std::vector<observability::MinuteCount> older;
    for (const auto& minute : stored) {
      if (!oldest || minute.minute_start < *oldest) older.push_back(minute);
    }
    ring.insert(ring.begin(), older.begin(), older.end());
    while (ring.size() > observability::kMinuteHistoryLength) ring.pop_front();
  };
  if (!counter.history.with(seed)) {
    // A reader failed while holding the lock; the ring is still a valid deque.
    counter.history.clear_poison();
    (void)counter.history.with(seed);
  }
}

RealtimeSubscription::RealtimeSubscription(std::shared_ptr<detail::RealtimeCore> core)
    : core_(std::move(core)), receiver_(core_->prototype) {
  core_->subscribers.fetch_add(1);
  core_->subscribers_changed.notify_one();
}

RealtimeSubscription::~RealtimeSubscription() {
  if (!core_) return;
  core_->subscribers.fetch_sub(1);
  core_->subscribers_changed.notify_one();
}

RealtimeService::RealtimeService(std::shared_ptr<detail::RealtimeCore> core, rt::watch::Sender<bool> stop,
                                 rt::JoinHandle<void> publisher)
    : core_(std::move(core)), stop_(std::move(stop)), publisher_(std::move(publisher)) {}

RealtimeService::~RealtimeService() = default;

const std::string& RealtimeService::epoch() const { return core_->epoch; }

RealtimeSubscription RealtimeService::subscribe() const { return RealtimeSubscription(core_); }

std::uint64_t RealtimeService::subscriber_count() const { return core_->subscribers.load(); }

std::string RealtimeService::history_body(std::int64_t now) const {
  std::vector<MetricSeries> series;
  {
    std::lock_guard lock(core_->history_lock);
    for (const auto& stored : core_->history.series) {
      MetricSeries one;
      one.id = stored.id;
      one.expected_cadence_seconds = core_->history.expected_cadence_seconds;
      for (const auto& point : stored.points) one.points.push_back(SeriesPoint{point.time, point.value});
      series.push_back(std::move(one));
    }
  }
  if (auto* counters = core_->sources.statistics->counters.get()) {
    auto activity = activity_series(*counters, false);
    const std::int64_t minute = (now / 60 - (now % 60 < 0 ? 1 : 0)) * 60;
    constexpr std::array<Activity, 3> kOrder = {Activity::Searches, Activity::Transfers, Activity::Browses};
    for (std::size_t i = 0; i < activity.size(); ++i) {
      const auto current = (*counters)[kOrder[i]].current.load(std::memory_order_relaxed);
      activity[i].points.push_back(SeriesPoint{record_time_text(minute), static_cast<double>(current)});
      series.push_back(std::move(activity[i]));
    }
  }
  return write_dashboard_history(series);
}

void RealtimeService::restore_kpi_history(const std::vector<metrics::MinuteRow>& rows) const {
  {
    std::lock_guard lock(core_->history_lock);
    kpi_history::load_kpi_history(core_->history, rows);
  }
  auto* counters = core_->sources.statistics->counters.get();
  if (!counters) return;
  std::array<std::vector<observability::MinuteCount>, 3> minutes;
  for (const auto& row : rows) {
    const std::array<std::optional<std::uint64_t>, 3> counts = {row.activity.searches, row.activity.transfers,
                                                                 row.activity.browses};
    for (std::size_t i = 0; i < 3; ++i) {
      if (counts[i]) minutes[i].push_back(observability::MinuteCount{row.bucket_start, *counts[i]});
    }
  }
  seed_activity_window((*counters)[Activity::Searches], minutes[0]);
  seed_activity_window((*counters)[Activity::Transfers], minutes[1]);
  seed_activity_window((*counters)[Activity::Browses], minutes[2]);
}

std::shared_ptr<process_metrics::MinuteKpiProvider> RealtimeService::minute_figures() const {
  return std::make_shared<MinuteFigures>(core_);
}

rt::Awaitable<void> RealtimeService::stop() {
  (void)stop_.send(true);
  if (publisher_.valid()) (void)co_await publisher_.join();
}

rt::Awaitable<std::shared_ptr<RealtimeService>> start_realtime_service(RealtimeSources sources) {
  if (!sources.statistics || !sources.samples || !sources.viewers) co_return nullptr;
  // A failing random source still gives the run an epoch of its own: the start time's bits.
  db::RowId id{};
  if (auto drawn = db::random_uuid_v4()) {
    id = *drawn;
  } else {
    const auto now = static_cast<std::uint64_t>(Steady::now().time_since_epoch().count());
    for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(now >> (8 * i));
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  }
  // Relayed: the publisher wakes one waiting subscriber, which wakes the others on its own
  // executor, so a subscriber costs the publisher nothing.
  auto [status_sender, status_receiver] = rt::watch::relayed_channel<StatusCell>(nullptr);
  auto core = std::make_shared<RealtimeCore>(std::move(sources), encoding::format_hyphenated_uuid(id), std::move(status_receiver));
  const ProcessSample initializing;
  (void)status_sender.send(
      publish_cell(*core, 0, 2, build_snapshot(*core, initializing, LiveFigures{}, Steady::now())));
  auto [stop_sender, stop_receiver] = rt::watch::channel<bool>(false);
  auto executor = co_await rt::current_executor;
  auto publisher = rt::spawn(executor, run_publisher(core, std::move(status_sender), std::move(stop_receiver)));
  co_return std::make_shared<RealtimeService>(std::move(core), std::move(stop_sender), std::move(publisher));
}

}  // namespace korvane::admin_realtime

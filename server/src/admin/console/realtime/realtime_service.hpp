#pragma once
// The realtime service behind the console's dashboard. While anyone watches, its publisher
// turns each new process sample into the next versioned status (epoch, sequence, cadence and
// the dashboard snapshot) and records one point into the KPI history; nobody watching, it
// samples nothing. The status lives in one latest-value cell, serialized once per
// publication: a subscriber reads the newest, a slow one skips what it missed. The publisher
// wakes only the first waiting subscriber, which wakes the rest (a relayed watch). The service
// also hands the process sampler the minute figures it stores, and keeps the history that the
// dashboard's charts load.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/console/realtime/dashboard_records.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"
#include "state/observability/kpi_history/live_statistics.hpp"
#include "state/observability/metric_store/metric_buckets.hpp"
#include "state/observability/process_metrics/process_sampler.hpp"

namespace korvane::admin_realtime {

// The server's figures of the moment, each absent when its source cannot be read.
struct LiveFigures {
  std::optional<std::uint64_t> online_users;
  std::uint64_t connected_links = 0;
  std::optional<std::uint64_t> committed_files;
  std::optional<std::uint64_t> committed_bytes;
  std::optional<std::array<std::uint64_t, 6>> users_by_level;
  std::optional<std::array<std::string, 6>> level_names;
  // The totals of the server-link network; none while no server is linked.
  std::optional<NetworkTotals> linked_network;
};

struct RealtimeSources {
  std::shared_ptr<kpi_history::LiveStatistics> statistics;  // required
  std::function<rt::Awaitable<LiveFigures>()> figures;      // empty: the holder's figures as they are
  // The process sampler's live side: its host, its newest sample and its viewers (required).
  std::optional<process_metrics::HostInfo> host_info;
  std::optional<rt::watch::Receiver<process_metrics::ProcessSample>> samples;
  std::shared_ptr<process_metrics::ViewerState> viewers;
  std::function<std::int64_t()> wall_seconds;  // Unix seconds; the system clock when empty
};

// One published status: its sequence and its JSON.
struct PublishedStatus {
  std::uint64_t sequence = 0;
  std::string json;
};
using StatusCell = std::shared_ptr<const PublishedStatus>;

namespace detail {
struct RealtimeCore;
}

// A subscriber: counted (waking the publisher) for as long as it lives.
class RealtimeSubscription {
 public:
  explicit RealtimeSubscription(std::shared_ptr<detail::RealtimeCore> core);
  RealtimeSubscription(RealtimeSubscription&&) noexcept = default;
  RealtimeSubscription& operator=(RealtimeSubscription&&) = delete;
  RealtimeSubscription(const RealtimeSubscription&) = delete;
  ~RealtimeSubscription();

  // The newest status, marked seen.
  StatusCell current() { return receiver_.borrow_and_update(); }
  // Completes when a newer status is published; Closed once the service stopped.
  rt::watch::Receiver<StatusCell>& receiver() { return receiver_; }

 private:
  std::shared_ptr<detail::RealtimeCore> core_;
  rt::watch::Receiver<StatusCell> receiver_;
};

class RealtimeService {
 public:
  RealtimeService(std::shared_ptr<detail::RealtimeCore> core, rt::watch::Sender<bool> stop,
                  rt::JoinHandle<void> publisher);
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  const std::string& epoch() const;
  RealtimeSubscription subscribe() const;
  std::uint64_t subscriber_count() const;

  // The ten stored series with every point, then searches, transfers and browses with every
  // minute their counters hold, the current one (at `now`, Unix seconds) included.
  std::string history_body(std::int64_t now) const;

  // Refills the KPI history from stored one-minute rows and puts their searches, transfers and
  // browses in front of the activity counters' minutes.
  void restore_kpi_history(const std::vector<metrics::MinuteRow>& rows) const;

  // The figures of each stored minute, for the process sampler.
  std::shared_ptr<process_metrics::MinuteKpiProvider> minute_figures() const;

  // Ends the publisher and waits for it; every subscription's receiver then reports Closed.
  rt::Awaitable<void> stop();

 private:
  std::shared_ptr<detail::RealtimeCore> core_;
  rt::watch::Sender<bool> stop_;
  rt::JoinHandle<void> publisher_;
};

// Draws the epoch, sets the initial status (sequence 0, cadence 2) and spawns the publisher on
// the caller's executor. None without statistics, samples or viewers.
rt::Awaitable<std::shared_ptr<RealtimeService>> start_realtime_service(RealtimeSources sources);

// The cadence a sampler level announces: level 1 gives 5 s, 2 gives 10 s, any other 2 s.
std::uint64_t cadence_seconds(std::uint8_t level);

// Puts stored (minute start, count) pairs in front of the counter's minutes: only those older
// than its oldest minute (all of them when it has none), then the newest 1440 are kept.
void seed_activity_window(observability::ActivityCounter& counter,
                          const std::vector<observability::MinuteCount>& stored);

}  // namespace korvane::admin_realtime

#include "app/runtime/periodic_tasks/statistics_push.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "links/services/link_runtime_service.hpp"
#include "message_types.hpp"
#include "frame.hpp"
#include "messages/user_lookup.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/select.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

constexpr std::uint64_t kLargestU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kLivenessProbePayload = "server";

void write_stats_push_line(const StatisticsPushSources& sources, std::string_view error_id) {
  std::ostream& out = sources.diagnostics ? *sources.diagnostics : std::cerr;
  out << "KORVANE_STATS_PUSH_DEGRADED error_id=" << error_id << '\n' << std::flush;
}

std::uint32_t stats_u32_sum(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min(std::min(a, kLargestU32) + std::min(b, kLargestU32), kLargestU32));
}

std::uint32_t linked_figure(std::int64_t figure) {
  if (figure <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(figure), kLargestU32));
}

std::chrono::seconds stats_push_period(const LiveSettings& settings) {
  return std::chrono::seconds(settings ? settings->stats_push_secs : 60);
}

// What ended one wait of the push loop.
enum class StatsPushWake { Stop, StopGone, Settings, SettingsGone, Deadline };

}  // namespace

NetworkTotals network_totals(std::uint64_t online, const LocalShareTotals& local, std::uint32_t remote_users,
                             std::uint32_t remote_files, std::uint64_t remote_bytes) {
  NetworkTotals totals;
  totals.users = stats_u32_sum(online, remote_users);
  totals.files = stats_u32_sum(local.files, remote_files);
  std::uint64_t bytes = 0;
  totals.bytes = __builtin_add_overflow(local.bytes, remote_bytes, &bytes) ? std::numeric_limits<std::uint64_t>::max()
                                                                            : bytes;
  return totals;
}

NetworkTotals ServerStatsSnapshot::totals() const {
  return NetworkTotals{static_cast<std::uint32_t>(std::min(total_users, kLargestU32)),
                       static_cast<std::uint32_t>(std::min(total_files, kLargestU32)), total_bytes};
}

rt::Awaitable<ServerStatsSnapshot> compute_server_stats(const StatisticsPushSources& sources) {
  ServerStatsSnapshot snapshot;
  auto note = [&snapshot](std::string_view id) {
    if (!snapshot.failed) snapshot.failed = id;
  };
  if (!sources.registry) {
    note("registry-count");
  } else if (auto online = sources.registry->count_distinct_online_users()) {
    snapshot.local_users = *online;
  } else {
    note("registry-count");
  }
  LocalShareTotals local;
  if (sources.share_totals) {
    auto reading = sources.share_totals();
    auto read = co_await std::move(reading);
    if (read) {
      local = *read;
    } else {
      note("share-totals");
    }
  }
  snapshot.local_files = local.files;
  snapshot.local_bytes = local.bytes;
  remote_user_directory::StatsTotals linked;
  if (sources.remote_users) {
    if (auto remote = sources.remote_users->snapshot_server_stats()) {
      linked = *remote;
    } else {
      note("remote-stats");
    }
  }
  const NetworkTotals totals = network_totals(snapshot.local_users, local, linked_figure(linked.users),
                                              linked_figure(linked.files), linked.size);
  snapshot.total_users = totals.users;
  snapshot.total_files = totals.files;
  snapshot.total_bytes = totals.bytes;
  if (sources.user_capacity) snapshot.user_capacity = sources.user_capacity();
  const std::uint64_t linked_capacity = linked.user_limit > 0 ? static_cast<std::uint64_t>(linked.user_limit) : 0;
  if (__builtin_add_overflow(snapshot.user_capacity, linked_capacity, &snapshot.total_user_capacity)) {
    snapshot.total_user_capacity = std::numeric_limits<std::uint64_t>::max();
  }
  if (sources.linked_servers) snapshot.linked_servers = co_await sources.linked_servers();
  co_return snapshot;
}

rt::Awaitable<std::expected<NetworkTotals, std::string_view>> read_network_totals(
    const StatisticsPushSources& sources) {
  auto reading = compute_server_stats(sources);
  const ServerStatsSnapshot snapshot = co_await std::move(reading);
  if (snapshot.failed) co_return std::unexpected(*snapshot.failed);
  co_return snapshot.totals();
}

std::expected<protocol::Bytes, protocol::FrameError> encode_network_totals(const NetworkTotals& totals,
                                                                          std::size_t max_payload) {
  constexpr std::uint64_t kLargestI32 = std::numeric_limits<std::int32_t>::max();
  return protocol::encode_server_stats(
      static_cast<std::int32_t>(std::min<std::uint64_t>(totals.users, kLargestI32)),
      static_cast<std::int32_t>(std::min<std::uint64_t>(totals.files, kLargestI32)),
      static_cast<std::int64_t>(std::min<std::uint64_t>(totals.bytes, std::numeric_limits<std::int64_t>::max())),
      max_payload);
}

rt::Awaitable<void> push_server_statistics(const StatisticsPushSources& sources) {
  auto read = read_network_totals(sources);
  auto totals = co_await std::move(read);
  if (!totals) {
    write_stats_push_line(sources, totals.error());
    co_return;
  }
  const auto limit = static_cast<std::size_t>(sources.frame_limit);
  auto stats = encode_network_totals(*totals, limit);
  if (!stats) {
    write_stats_push_line(sources, "encode");
    co_return;
  }
  auto recipients = sources.registry->collect_network_sessions();
  if (!recipients) {
    write_stats_push_line(sources, "registry-recipients");
    co_return;
  }
  std::vector<protocol::Bytes> frames{std::move(*stats)};
  auto probe = protocol::encode_frame_bytes(protocol::kUserPingType, kLivenessProbePayload, limit);
  if (probe) {
    frames.push_back(std::move(*probe));
  } else {
    write_stats_push_line(sources, "encode-liveness-probe");
  }
  for (const auto& recipient : *recipients) {
    auto sent = session_registry::try_send_user_egress(recipient.egress,
                                                       session_registry::EgressMessage::plain_frames(frames));
    if (sent) continue;
    sources.registry->record_session_close_request(
        recipient.share_key, session_registry::CloseRequest{session_registry::kCloseRequestStatsPush, 0});
    session_registry::raise_stop_signal(recipient.egress);
  }
}

rt::Awaitable<void> run_stats_push_on(StatisticsPushSources sources, LiveSettingsReceiver settings,
                                      rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock) {
  auto period = stats_push_period(settings.borrow_and_update());
  auto push_start = clock->now();
  bool settings_open = true;
  for (;;) {
    const auto deadline = push_start + period;
    StatsPushWake wake = StatsPushWake::Deadline;
    if (settings_open) {
      auto woke = co_await rt::select_random(stop.changed_branch(), settings.changed_branch(),
                                             clock->deadline_branch(deadline));
      if (woke.index() == 0) wake = std::get<0>(woke) ? StatsPushWake::Stop : StatsPushWake::StopGone;
      if (woke.index() == 1) wake = std::get<1>(woke) ? StatsPushWake::Settings : StatsPushWake::SettingsGone;
    } else {
      auto woke = co_await rt::select_random(stop.changed_branch(), clock->deadline_branch(deadline));
      if (woke.index() == 0) wake = std::get<0>(woke) ? StatsPushWake::Stop : StatsPushWake::StopGone;
    }
    switch (wake) {
      case StatsPushWake::StopGone:
        co_return;
      case StatsPushWake::Stop:
        if (stop.borrow_and_update()) co_return;
        break;
      case StatsPushWake::Settings:
        period = stats_push_period(settings.borrow_and_update());
        break;
      case StatsPushWake::SettingsGone:
        settings_open = false;
        break;
      case StatsPushWake::Deadline:
        push_start = clock->now();
        co_await push_server_statistics(sources);
        break;
    }
  }
}

rt::Awaitable<std::optional<LocalShareTotals>> read_share_runtime_totals(std::shared_ptr<shares::ShareRuntime> runtime) {
  auto reading = shares::read_committed_share_totals(std::move(runtime));
  auto read = co_await std::move(reading);
  if (!read) co_return std::nullopt;
  co_return LocalShareTotals{read->files, read->bytes};
}

namespace {

rt::Awaitable<std::uint64_t> count_servers_through_links(std::shared_ptr<LinkServiceCell> links) {
  const auto rows = co_await link_services::call_link_service(links.get(),
                                                              &link_services::LinkRuntimeService::linked_server_rows);
  co_return rows ? rows->size() : 0;
}

}  // namespace

std::function<rt::Awaitable<std::uint64_t>()> linked_server_counter(const SessionRuntimeContext& context) {
  if (!context.link_services) return {};
  return [links = context.link_services] { return count_servers_through_links(links); };
}

StatisticsPushSources statistics_sources_of(const SessionRuntimeContext& context) {
  StatisticsPushSources sources;
  sources.registry = context.session_registry;
  sources.remote_users = context.remote_users;
  sources.frame_limit = context.frame_limit;
  sources.linked_servers = linked_server_counter(context);
  if (auto share_runtime = context.share_runtime) {
    sources.share_totals = [share_runtime] { return read_share_runtime_totals(share_runtime); };
  }
  if (context.settings || context.full_settings) {
    sources.user_capacity = [context] {
      const auto settings = current_settings(context);
      return settings ? settings->max_sessions : std::numeric_limits<std::uint64_t>::max();
    };
  }
  return sources;
}

rt::Awaitable<void> run_stats_push(SessionRuntimeContext context, LiveSettingsReceiver settings,
                                   rt::watch::Receiver<bool> stop) {
  StatisticsPushSources sources = statistics_sources_of(context);
  if (!sources.registry) co_return;
  co_await run_stats_push_on(std::move(sources), std::move(settings), std::move(stop), steady_task_clock());
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks

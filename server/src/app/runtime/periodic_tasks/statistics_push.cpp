#include "app/runtime/periodic_tasks/statistics_push.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "message_types.hpp"
#include "frame.hpp"
#include "messages/user_lookup.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/blocking.hpp"
#include "rt/select.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/user_egress.hpp"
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

NetworkTotals NetworkFigures::totals() const {
  return network_totals(online, local, remote_users, remote_files, remote_bytes);
}

rt::Awaitable<NetworkFigures> read_network_figures(const StatisticsPushSources& sources) {
  NetworkFigures figures;
  auto note = [&figures](std::string_view id) {
    if (!figures.failed) figures.failed = id;
  };
  if (auto online = sources.registry->count_distinct_online_users()) {
    figures.online = *online;
  } else {
    note("registry-count");
  }
  if (sources.share_totals) {
    auto read = co_await sources.share_totals();
    if (read) {
      figures.local = *read;
    } else {
      note("share-totals");
    }
  }
  if (sources.remote_users) {
    if (auto remote = sources.remote_users->snapshot_server_stats()) {
      figures.remote_users = linked_figure(remote->users);
      figures.remote_files = linked_figure(remote->files);
      figures.remote_bytes = remote->size;
    } else {
      note("remote-stats");
    }
  }
  co_return figures;
}

rt::Awaitable<std::expected<NetworkTotals, std::string_view>> read_network_totals(
    const StatisticsPushSources& sources) {
  auto reading = read_network_figures(sources);
  const NetworkFigures figures = co_await std::move(reading);
  if (figures.failed) co_return std::unexpected(*figures.failed);
  co_return figures.totals();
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

StatisticsPushSources statistics_sources_of(const SessionRuntimeContext& context) {
  StatisticsPushSources sources;
  sources.registry = context.session_registry;
  sources.remote_users = context.remote_users;
  sources.frame_limit = context.frame_limit;
  if (auto share_runtime = context.share_runtime) {
    sources.share_totals = [share_runtime] { return read_share_runtime_totals(share_runtime); };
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

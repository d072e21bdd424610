#pragma once
// The statistics push: every statsPushSecs seconds (counted from the start of the previous push)
// each network session gets the network's totals as message 214 with the liveness probe 751
// "server" behind it, both encoded once for everybody. A session whose queue refuses the push is
// ended with the reason "stats-push-full". The period follows the live settings; the task ends
// when the stop signal is raised or its sender goes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "frame.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::remote_user_directory {
class RemoteUserDirectory;
}

namespace korvane::runtime_bootstrap::periodic_tasks {

// The live settings as the runtime start publishes them (every saved record).
using LiveSettings = std::shared_ptr<const open_nap_settings::OpenNapSettings>;
using LiveSettingsReceiver = rt::watch::Receiver<LiveSettings>;

// The committed local share totals (duplicates not counted).
struct LocalShareTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The network's totals as message 214 carries them.
struct NetworkTotals {
  std::uint32_t users = 0;
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const NetworkTotals&, const NetworkTotals&) = default;
};

// What one push reads and where it writes.
struct StatisticsPushSources {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  // Empty without share storage (the local totals are then 0); none when the read failed.
  std::function<rt::Awaitable<std::optional<LocalShareTotals>>()> share_totals;
  // The users known through server links; without it the linked servers add nothing.
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  // This server's user capacity of the moment; empty: no capacity (the largest 64-bit value).
  std::function<std::uint64_t()> user_capacity;
  // How many servers the links reach now; empty while no link layer runs (none are counted).
  std::function<rt::Awaitable<std::uint64_t>()> linked_servers;
  std::uint64_t frame_limit = 0;
  std::ostream* diagnostics = nullptr;  // standard error when null
};

// The number of servers the link layer's directory holds now (the direct links and the servers
// behind them), read through the context's link services; empty when the context has no slot.
std::function<rt::Awaitable<std::uint64_t>()> linked_server_counter(const SessionRuntimeContext& context);

// The sources over the runtime context: its registry, link directory, frame limit, share
// runtime (when it has one) and the session limit of the settings in force as the capacity.
StatisticsPushSources statistics_sources_of(const SessionRuntimeContext& context);

// The share database's committed totals without duplicates (read on the blocking pool when
// shares were committed since the last reading); none when the read failed.
rt::Awaitable<std::optional<LocalShareTotals>> read_share_runtime_totals(std::shared_ptr<shares::ShareRuntime> runtime);

// Users and files are unsigned 32-bit sums that stop at 2^32 - 1; bytes saturate at 2^64 - 1. The
// local figures above 2^32 - 1 count as 2^32 - 1.
NetworkTotals network_totals(std::uint64_t online, const LocalShareTotals& local, std::uint32_t remote_users,
                             std::uint32_t remote_files, std::uint64_t remote_bytes);

// The one statistics snapshot of this server and its network: the 214 reply, the statistics push,
// the message of the day and the ">server stats" answer all read it. Each source is read once, under
// its own lock and one after the other; a read that failed counts as 0 and the first failure's id
// ("registry-count", "share-totals" or "remote-stats") is kept for the callers that report it.
struct ServerStatsSnapshot {
  std::uint64_t local_users = 0;  // distinct user names with a session here
  std::uint64_t local_files = 0;  // shared here, duplicates not counted
  std::uint64_t local_bytes = 0;
  std::uint64_t total_users = 0;  // with the linked servers: 32-bit sums that stop at 2^32 - 1
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;  // stops at 2^64 - 1
  std::uint64_t user_capacity = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total_user_capacity = std::numeric_limits<std::uint64_t>::max();  // saturating
  std::uint64_t linked_servers = 0;
  std::optional<std::string_view> failed;

  NetworkTotals totals() const;
};
[[nodiscard]] rt::Awaitable<ServerStatsSnapshot> compute_server_stats(const StatisticsPushSources& sources);

// The network's totals of the moment: the distinct users online here, the local share totals and
// the linked servers' figures. The error is the id of the read that failed.
[[nodiscard]] rt::Awaitable<std::expected<NetworkTotals, std::string_view>> read_network_totals(
    const StatisticsPushSources& sources);

// Message 214 of the totals; its fields are signed, so a total beyond its range shows the largest
// value the field holds.
[[nodiscard]] std::expected<protocol::Bytes, protocol::FrameError> encode_network_totals(const NetworkTotals& totals,
                                                                                        std::size_t max_payload);

// One push to every recipient of the moment.
rt::Awaitable<void> push_server_statistics(const StatisticsPushSources& sources);

// The push loop over the given clock.
rt::Awaitable<void> run_stats_push_on(StatisticsPushSources sources, LiveSettingsReceiver settings,
                                      rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock);

// The task as the runtime start starts it, over the context's registry and link directory.
rt::Awaitable<void> run_stats_push(SessionRuntimeContext context, LiveSettingsReceiver settings,
                                   rt::watch::Receiver<bool> stop);

}  // namespace korvane::runtime_bootstrap::periodic_tasks

#pragma once
// The live statistics sample that the admin console's KPI history takes of the running server:
// online users, linked servers, committed shares, users by level with the level names, and the
// network totals with their running peaks. A figure whose source cannot be read is absent; the
// sample itself never fails. The peaks only rise while the process runs.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/control/live_cells.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "app/runtime/periodic_tasks/statistics_push.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

// The running peaks of the network totals, each at most the largest signed 64-bit value.
struct StatisticsPeaks {
  std::atomic<std::int64_t> users{0};
  std::atomic<std::int64_t> files{0};
  std::atomic<std::int64_t> bytes{0};
};

// Raises the peak to the value (clamped to the largest signed 64-bit value); never lowers it.
void raise_statistics_peak(std::atomic<std::int64_t>& peak, std::uint64_t value);

struct NetworkSample {
  std::uint64_t users = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t peak_users = 0;
  std::int64_t peak_files = 0;
  std::int64_t peak_bytes = 0;
  friend bool operator==(const NetworkSample&, const NetworkSample&) = default;
};

struct LiveStatisticsSample {
  std::optional<std::uint64_t> online_users;
  std::uint64_t linked_servers = 0;
  std::optional<LocalShareTotals> shares;
  std::optional<std::array<std::uint64_t, 6>> users_by_level;
  std::array<std::string, 6> level_names;
  std::optional<NetworkSample> network;  // only with online users and shares
};

struct LiveStatisticsSources {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  // Empty while the share runtime is not running (the shares are then absent); none on failure.
  std::function<rt::Awaitable<std::optional<LocalShareTotals>>()> share_totals;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
  std::shared_ptr<StatisticsPeaks> peaks = std::make_shared<StatisticsPeaks>();
  // How many servers the links reach now; empty while no link layer runs.
  std::function<rt::Awaitable<std::uint64_t>()> linked_servers;
};

rt::Awaitable<LiveStatisticsSample> take_live_statistics_sample(LiveStatisticsSources sources);

// A callable for the KPI history: each call gives a new sample job; jobs may overlap.
using LiveStatisticsProvider = std::function<rt::Awaitable<LiveStatisticsSample>()>;
LiveStatisticsProvider live_statistics_provider(LiveStatisticsSources sources);

// The sources of a running service: its registry, its linked users, its level names and, when
// the service runs one, its share runtime's committed totals, and the servers its links reach.
LiveStatisticsSources live_statistics_sources(const SessionRuntimeContext& context,
                                              std::shared_ptr<StatisticsPeaks> peaks);

}  // namespace korvane::runtime_bootstrap::periodic_tasks

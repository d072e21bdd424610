#pragma once
// The periodic backup worker: every hour a checkpoint of main.sqlite and an hourly backup run,
// each on the blocking pool, with their diagnostic lines and operation events. One task started
// by the serve start-up; it ends when its ticks end or its task is aborted at shutdown.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "admin/operations/backup_restore/backup_context.hpp"

namespace korvane::backup_restore {

// Waits for the next tick: true to run one, false when the server is stopping.
using TickSource = std::function<boost::asio::awaitable<bool>()>;

inline constexpr std::chrono::seconds kBackupInterval{3600};

// Ticks every `interval` on the calling task's executor, the first one an interval after the
// first call.
TickSource interval_ticks(std::chrono::steady_clock::duration interval = kBackupInterval);

boost::asio::awaitable<void> run_periodic_backup_worker(BackupContext context, TickSource ticks);

// One tick's work, for the worker and its tests.
boost::asio::awaitable<void> run_backup_tick(const BackupContext& context);

}  // namespace korvane::backup_restore

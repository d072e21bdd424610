#pragma once
// The share storage failure watcher: when the share database fails while the server runs, the
// server goes on without shares, and this task makes that moment visible once (one line, one
// operation event). The start-up spawns it detached on a new subscription to the share runtime's
// storage state whenever the share runtime runs; it ends after its one report or when the share
// runtime drops the state.

#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string_view>

#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::runtime_bootstrap::share_storage_watch {

// The storage state byte: 0 to 6 are the failure kinds, every other value is a state without a
// failure. 0 is a failure ("share-storage-sqlite-full"), so a state that starts at 0 reads as
// failed: a storage state starts at kShareStorageNoFailure or another value above 6.
using ShareStorageState = std::uint8_t;
inline constexpr ShareStorageState kShareStorageNoFailure = 255;

// "share-storage-sqlite-full" (0) ... "share-storage-integrity" (6); none for the other values.
std::optional<std::string_view> share_storage_failure_id(ShareStorageState state);

// Records the operation event system.share_storage_failed with the failure's id; answers whether
// the operation store took it.
using ShareStorageFailureRecorder = std::function<bool(std::string_view error_id)>;

// The task body. Reports the first failure it sees (the current state counts) with
// "KORVANE_SHARE_STORAGE_FAILED error_id=<id> logins=without-shares" and the recorder (when there
// is one; a refused record writes "KORVANE_OPERATION_LOG_DEGRADED event=system.share_storage_failed"),
// then ends. Ends without a line when the state's sender is gone.
rt::Awaitable<void> run_share_storage_watch(rt::watch::Receiver<ShareStorageState> state,
                                            std::optional<ShareStorageFailureRecorder> record,
                                            std::ostream& diagnostics = std::cerr);

// Spawns run_share_storage_watch on a new subscription, detached.
void start_share_storage_failure_watch(rt::IoContextRef where, const rt::watch::Sender<ShareStorageState>& state,
                                       std::optional<ShareStorageFailureRecorder> record);

}  // namespace korvane::runtime_bootstrap::share_storage_watch

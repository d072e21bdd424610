#include "app/runtime/share_storage_watch/share_storage_watch.hpp"

#include <array>
#include <string>
#include <utility>

#include "rt/tasks/task.hpp"

namespace korvane::runtime_bootstrap::share_storage_watch {
namespace {

constexpr std::array<std::string_view, 7> kFailureIds = {
    "share-storage-sqlite-full",   "share-storage-io",     "share-storage-transaction",
    "share-storage-commit",        "share-storage-writer-stopped", "share-storage-schema",
    "share-storage-integrity",
};

void write_line(std::ostream& out, std::string line) {
  line.push_back('\n');
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace

std::optional<std::string_view> share_storage_failure_id(ShareStorageState state) {
  if (state >= kFailureIds.size()) return std::nullopt;
  return kFailureIds[state];
}

rt::Awaitable<void> run_share_storage_watch(rt::watch::Receiver<ShareStorageState> state,
                                            std::optional<ShareStorageFailureRecorder> record,
                                            std::ostream& diagnostics) {
  for (;;) {
    if (auto failure = share_storage_failure_id(state.borrow_and_update())) {
      write_line(diagnostics, "KORVANE_SHARE_STORAGE_FAILED error_id=" + std::string(*failure) +
                                  " logins=without-shares");
      if (record && !(*record)(*failure)) {
        write_line(diagnostics, "KORVANE_OPERATION_LOG_DEGRADED event=system.share_storage_failed");
      }
      co_return;
    }
    auto changed = co_await state.changed();
    if (!changed) co_return;
  }
}

void start_share_storage_failure_watch(rt::IoContextRef where, const rt::watch::Sender<ShareStorageState>& state,
                                       std::optional<ShareStorageFailureRecorder> record) {
  // Dropping the join handle detaches the task: nothing awaits it.
  (void)rt::spawn(where, run_share_storage_watch(state.subscribe(), std::move(record)));
}

}  // namespace korvane::runtime_bootstrap::share_storage_watch

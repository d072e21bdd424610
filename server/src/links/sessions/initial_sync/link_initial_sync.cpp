#include "links/sessions/initial_sync/link_initial_sync.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "links/sessions/handshake/link_frame_io.hpp"
#include "links/sessions/initial_sync/initial_sync_content.hpp"
#include "links/sessions/initial_sync/initial_sync_lines.hpp"
#include "links/sessions/initial_sync/initial_sync_run.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {


constexpr LinkSyncErrorId kSnapshotFailed = "initial-sync-task";

using LoadedContent = std::expected<InitialSyncContent, LinkSyncErrorId>;

// The first pause before a snapshot refused for a change made while it was read is read again,
// and the longest: logins and shares go on while a link forms, and a busy server may need several
// readings before one holds still.
constexpr auto kFirstSnapshotPause = std::chrono::milliseconds(2);
constexpr auto kLongestSnapshotPause = std::chrono::milliseconds(100);

rt::Awaitable<bool> pause_for(LinkSyncClock::duration period) {
  co_await rt::sleep(period);
  co_return true;
}

// The snapshot, or none (with the line written) when the run cannot go on; `stopped` tells the
// shutdown apart. A snapshot that the state moved under is read again until the deadline.
rt::Awaitable<std::optional<InitialSyncContent>> await_content(LinkInitialSyncInputs& in,
                                                               std::optional<LinkSyncClock::time_point> deadline,
                                                               bool& stopped) {
  auto pause = std::chrono::duration_cast<LinkSyncClock::duration>(kFirstSnapshotPause);
  while (true) {
    auto job = [source = in.runtime->sync_source(), dialect = in.dialect]() -> LoadedContent {
      try {
        return load_initial_sync_content(source, dialect);
      } catch (const std::exception&) {
        return std::unexpected(kSnapshotFailed);
      }
    };
    const auto limit = deadline ? *deadline - LinkSyncClock::now() : LinkSyncClock::duration::max();
    auto raced = co_await unless_stopping(in.shutdown, rt::timeout(limit, rt::run_blocking(std::move(job))));
    if (!raced) {
      stopped = true;
      in.log(kInitialSyncShutdownLine);
      co_return std::nullopt;
    }
    if (*raced && **raced) co_return std::move(***raced);
    const bool again = *raced && sync_snapshot_may_retry((**raced).error()) &&
                       (!deadline || LinkSyncClock::now() + pause < *deadline);
    if (!again) {
      in.log(kInitialSyncUnavailableLogLine);
      co_return std::nullopt;
    }
    const auto slept = co_await unless_stopping(in.shutdown, pause_for(pause));
    if (!slept) {
      stopped = true;
      in.log(kInitialSyncShutdownLine);
      co_return std::nullopt;
    }
    pause = std::min(pause * 2, std::chrono::duration_cast<LinkSyncClock::duration>(kLongestSnapshotPause));
  }
}

}  // namespace

rt::Awaitable<LinkInitialSyncEnd> link_initial_sync(LinkInitialSyncInputs in) {
  const auto deadline = rt::deadline_after(in.sync_timeout);
  bool stopped = false;
  auto content = co_await await_content(in, deadline, stopped);
  if (!content) co_return stopped ? LinkInitialSyncEnd::Shutdown : LinkInitialSyncEnd::Failed;

  InitialSyncRunInputs run{.options = in.options,
                           .own_link_id = in.runtime->own_link_id(),
                           .directory = in.runtime->directory(),
                           .writer = in.writer,
                           .peer_link_name = in.peer_link_name,
                           .generation = in.generation,
                           .max_payload_length = in.max_payload_length,
                           .shutdown = in.shutdown,
                           .big_endian = in.big_endian,
                           .accepted = in.accepted,
                           .compress = in.compress,
                           .peer_runs_korvane_server = in.peer_runs_korvane_server,
                           .dialect = in.dialect,
                           .deadline = deadline,
                           .sent_bytes = in.runtime->byte_counters().sent,
                           .log = in.log};
  const bool sent = co_await send_initial_sync_content(std::move(run), std::move(*content));
  co_return sent ? LinkInitialSyncEnd::Sent : LinkInitialSyncEnd::Unsent;
}

}  // namespace korvane::server_link

#pragma once
// The part of an initial synchronisation after its snapshot arrived: the supplementary users
// merged, the registered-account block prepared, the servers collected under the directory
// lock, the users and channels selected, the frame budget settled, and then every section
// written in order through the deadline-bounded sync output, ending with the statistics, then
// (to a Korvane peer) what each announced server last reported in its name, and the last
// container. The first failure ends the run; frames already written stay written.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "links/runtime/link_directory.hpp"
#include "links/sessions/egress/link_egress_stream.hpp"
#include "links/sessions/initial_sync/initial_sync_content.hpp"
#include "links/sessions/initial_sync/link_initial_sync.hpp"
#include "links/sessions/sync_output/link_sync_output.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

struct InitialSyncRunInputs {
  LinkInitialSyncOptions options;
  std::int32_t own_link_id = 0;
  rt::AsyncMutex<LinkServerDirectory>& directory;
  LinkEgressStream* writer = nullptr;
  std::string peer_link_name;
  LinkGeneration generation = 0;
  std::size_t max_payload_length = 0;
  rt::watch::Receiver<bool> shutdown;
  bool big_endian = true;
  bool accepted = false;
  bool compress = false;
  bool peer_runs_korvane_server = false;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::SlavaNap24;
  std::optional<LinkSyncClock::time_point> deadline;  // none: every write fails at once
  std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes;
  server_link_transport::LinkLogSink log;
};

// True when every frame was written and the last container flushed.
[[nodiscard]] rt::Awaitable<bool> send_initial_sync_content(InitialSyncRunInputs inputs, InitialSyncContent content);

}  // namespace korvane::server_link

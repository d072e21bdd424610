#pragma once
// The share runtime: the share database of this run, the writer handle with its queue, session
// table and health, the writer thread, the committed share totals, and the held process
// directory of the database. The start-up builds it (start_share_runtime) before the client
// listeners start; the ordered shutdown stops it in three steps: begin_share_shutdown (closing
// flag, interrupt, Shutdown), stop_share_writer (waits for the writer thread) and
// close_share_runtime_storage (closes the database, waiting for every connection).

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/runtime/memory_release.hpp"
#include "rt/runtime/named_thread.hpp"
#include "rt/sync/oneshot.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_session.hpp"
#include "shares/runtime/share_writer_task.hpp"

namespace korvane::shares {

struct ShareRuntimeOptions {
  std::function<share_writer::ShareLimits()> limits;  // empty: no caps
  std::shared_ptr<ShareDisplayHooks> hooks;           // optional
  std::uint64_t batch_budget = kShareWriterBatchBudget;
  std::size_t chunk_size = 1000;
};

class ShareRuntime {
 public:
  ShareRuntime(rt::IoContextRef where, ShareRepository repository, ShareWriterHandle writer,
               std::shared_ptr<VisibleShareTotal> visible_total, std::shared_ptr<ShareMutationPublication> publication,
               std::size_t chunk_size);
  ShareRuntime(const ShareRuntime&) = delete;
  ShareRuntime& operator=(const ShareRuntime&) = delete;
  ~ShareRuntime();

  rt::IoContextRef where() const { return where_; }
  const ShareRepository& repository() const { return repository_; }
  const ShareWriterHandle& writer() const { return writer_; }
  const VisibleShareTotal& visible_total() const { return *visible_total_; }
  const ShareMutationPublication& publication() const { return *publication_; }
  std::size_t chunk_size() const { return chunk_size_; }

  // The writer's storage state as a byte (0 to 6 a failure kind, kShareWriterHealthy else).
  const rt::watch::Sender<std::uint8_t>& storage_state() const { return writer_.health->broadcast(); }

  // Sharing paused: while set, the share frames that add files are dropped before anything is
  // spooled. Set at start and by each settings save from the share pause switch.
  void set_sharing_paused(bool paused) { sharing_paused_.store(paused, std::memory_order_release); }
  bool sharing_paused() const { return sharing_paused_.load(std::memory_order_acquire); }

  // Whether share work of the session is still on its way into the database (see
  // share_upload_in_progress).
  bool share_upload_in_progress(const SessionHandle& session) const;

  // The release of the held process directory, kept until the shutdown takes it; answers the
  // warning count of the release.
  void keep_temp_root_release(std::function<std::uint64_t()> release);
  std::optional<std::function<std::uint64_t()>> take_temp_root_release();

  // The committed totals last read at the publication word `word` (even: no batch under way);
  // none when the last reading was made at another word.
  std::optional<ShareTotals> kept_committed_totals(std::uint64_t word) const;
  void keep_committed_totals(std::uint64_t word, ShareTotals totals) const;

  // Opens a share session of a logged-in client session.
  [[nodiscard]] std::expected<std::shared_ptr<ShareSession>, ShareError> open_session(
      std::string owner_key, const SessionHandle& session, std::optional<std::chrono::milliseconds> spool_delay) const;

 private:
  friend rt::Awaitable<std::expected<std::shared_ptr<ShareRuntime>, ShareError>> start_share_runtime(
      rt::IoContextRef where, ShareRepository repository, ShareRuntimeOptions options);
  friend rt::Awaitable<std::optional<ShareError>> stop_share_writer(std::shared_ptr<ShareRuntime> runtime);

  struct WriterThread {
    rt::NamedThread thread;
    std::optional<rt::oneshot::Receiver<std::expected<void, ShareError>>> outcome;
  };

  rt::IoContextRef where_;
  ShareRepository repository_;
  ShareWriterHandle writer_;
  std::shared_ptr<const ShareWriterHandle> session_writer_;  // the copy every session shares
  std::shared_ptr<VisibleShareTotal> visible_total_;
  std::shared_ptr<ShareMutationPublication> publication_;
  std::size_t chunk_size_;
  std::atomic<bool> sharing_paused_{false};
  std::mutex mutex_;
  std::unique_ptr<WriterThread> writer_thread_;
  std::optional<std::function<std::uint64_t()>> temp_root_release_;
  mutable std::mutex totals_mutex_;
  mutable std::optional<std::pair<std::uint64_t, ShareTotals>> kept_totals_;
  // Registered once the writer is ready; dropped first when the runtime goes.
  rt::MemoryReleaseStep memory_release_;
};

// Starts the writer thread ("korvane-share-writer") over the opened repository and waits for its
// ready reply. The error is the writer's start failure (Storage with its stage and kind). Once
// ready, the process's memory release closes the idle readers beyond one and has the writer give
// back its page cache at its next quiet point.
[[nodiscard]] rt::Awaitable<std::expected<std::shared_ptr<ShareRuntime>, ShareError>> start_share_runtime(
    rt::IoContextRef where, ShareRepository repository, ShareRuntimeOptions options);

// The closing flag, the interrupt of the running statement and the Shutdown message.
void begin_share_shutdown(const ShareRuntime& runtime);
// Sends the stop request again and waits for the writer thread; the error it ended with.
[[nodiscard]] rt::Awaitable<std::optional<ShareError>> stop_share_writer(std::shared_ptr<ShareRuntime> runtime);
// The share database's committed totals without duplicates. Read on the blocking pool only when a
// batch was committed since the last reading (the writer's publication word moved), so readers
// that come often (each login whose message of the day shows statistics) cost no query while
// nobody shares. The error is the read's.
[[nodiscard]] rt::Awaitable<std::expected<ShareTotals, ShareError>> read_committed_share_totals(
    std::shared_ptr<const ShareRuntime> runtime);
// The same for a caller already on the blocking pool: the kept totals, or the query in place.
[[nodiscard]] std::expected<ShareTotals, ShareError> read_committed_share_totals_now(const ShareRuntime& runtime);

// Blocking: closes the share database and waits until every connection is returned.
void close_share_runtime_storage(const ShareRuntime& runtime);

}  // namespace korvane::shares

#include "storage/db/maintenance/writer_checkpoints.hpp"

#include <thread>

#include <sqlite3.h>

#include "storage/db/main_database.hpp"

namespace korvane::db {
namespace {

// The WAL size, in pages, from which a commit of the writer asks for a checkpoint: SQLite's own
// auto-checkpoint threshold.
constexpr int kCheckpointWalPages = 1000;
// The WAL size, in pages, from which a checkpoint waits for the writer to copy its newest frames,
// and a lease of the writer waits for the checkpoint.
constexpr int kCheckpointWalBound = 4 * kCheckpointWalPages;
// The pause between two passes of one checkpoint run beside a writer that goes on committing:
// back to back, each pass's syncs would take the committing threads' processors in turn while
// copying only the few frames that came meanwhile; paused, a pass copies a batch's worth.
constexpr std::chrono::milliseconds kCheckpointPassPause{5};

// One PASSIVE checkpoint: how many frames of the WAL are back in main.sqlite, none when it failed.
int checkpoint_passive(Connection& connection) {
  int frames = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(connection.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  return rc == SQLITE_OK ? copied : 0;
}

}  // namespace

WriterCheckpoints::WriterCheckpoints(std::filesystem::path path, std::timed_mutex& writer_lock)
    : path_(std::move(path)), writer_lock_(writer_lock) {}

void WriterCheckpoints::set_flag(std::atomic<bool>& flag, bool value) {
  {
    std::lock_guard lock(turn_lock_);
    flag.store(value, std::memory_order_release);
  }
  turn_done_.notify_all();
}

bool WriterCheckpoints::writer_yields() const {
  return wal_frames_.load(std::memory_order_acquire) >= kCheckpointWalBound &&
         queued_.load(std::memory_order_acquire) && !held_.load(std::memory_order_acquire);
}

void WriterCheckpoints::yield_to_run() {
  if (!writer_yields()) return;
  std::unique_lock lock(turn_lock_);
  turn_done_.wait(lock, [&] { return !writer_yields(); });
}

bool WriterCheckpoints::yield_to_run(std::chrono::steady_clock::time_point deadline) {
  if (!writer_yields()) return true;
  std::unique_lock lock(turn_lock_);
  return turn_done_.wait_until(lock, deadline, [&] { return !writer_yields(); });
}

// The WAL starts over (at the writer's next commit) only once every frame is back in
// main.sqlite, and a checkpoint beside a busy writer never catches up with its newest frames: so
// passes run, a short pause apart, while the writer goes on committing, each copying what came
// since the last, and the frames of a writer that did not stop are copied, once the WAL has
// reached its bound, with the writer's lock held. The writer so waits for one short pass per
// bound's worth of frames at most, and the WAL stays at about that bound: from the bound on, the
// writer's next lease waits for the run (a pass that is slow on a busy machine, or a run queued
// and not yet started, would otherwise let it grow). A pass that copies nothing new (a failure,
// or a reader on an old snapshot) ends the run; the next commit queues another, and closing the
// last connection checkpoints it too.
void WriterCheckpoints::run(std::uint64_t epoch) {
  std::lock_guard lock(run_lock_);
  // Cleared once the run is over: the commits meanwhile queue nothing (the run copies their
  // frames), and a commit after it queues the next run when the WAL is still over the threshold.
  struct ClearQueued {
    WriterCheckpoints& checkpoints;
    ~ClearQueued() { checkpoints.set_flag(checkpoints.queued_, false); }
  } clear_queued{*this};
  if (epoch_.load(std::memory_order_acquire) != epoch) return;
  if (!connection_) {
    auto opened = configure_connection(path_);
    if (!opened) return;
    connection_.emplace(std::move(*opened));
  }
  int before = 0;
  for (;;) {
    const int copied = checkpoint_passive(*connection_);
    const int frames = wal_frames_.load(std::memory_order_acquire);
    if (copied <= before || copied >= frames) return;
    if (frames >= kCheckpointWalBound) break;
    before = copied;
    std::this_thread::sleep_for(kCheckpointPassPause);
  }
  std::lock_guard writer(writer_lock_);
  (void)checkpoint_passive(*connection_);
}

void WriterCheckpoints::note_commit(int pages) {
  wal_frames_.store(pages, std::memory_order_release);
  if (pages < kCheckpointWalPages || queued_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t epoch = epoch_.load(std::memory_order_acquire);
  if (!pool_.submit([this, epoch] { run(epoch); })) set_flag(queued_, false);
}

void WriterCheckpoints::hold() {
  run_lock_.lock();
  set_flag(held_, true);
}

void WriterCheckpoints::release_hold() {
  set_flag(held_, false);
  run_lock_.unlock();
}

void WriterCheckpoints::close() {
  std::lock_guard lock(run_lock_);
  connection_.reset();
  epoch_.fetch_add(1, std::memory_order_acq_rel);
}

void WriterCheckpoints::release_page_cache() {
  if (!run_lock_.try_lock()) return;
  if (connection_) (void)sqlite3_db_release_memory(connection_->get());
  run_lock_.unlock();
}

}  // namespace korvane::db

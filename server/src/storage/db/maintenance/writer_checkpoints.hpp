#pragma once
// The WAL checkpoints of main.sqlite's handle, run off the writer's commits (whose
// auto-checkpoint is off) on a one-thread pool and a connection of their own. Owned by the
// handle's shared state (main_database.cpp); the writer's WAL hook, its leases, the checkpoint
// hold and the closing of the connections call in. Lock order: the checkpoints' run lock before
// the writer's lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "rt/runtime/blocking_pool.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::db {

class WriterCheckpoints {
 public:
  // `writer_lock` is the handle's writer lock, taken for the last pass of a run.
  WriterCheckpoints(std::filesystem::path path, std::timed_mutex& writer_lock);
  WriterCheckpoints(const WriterCheckpoints&) = delete;
  WriterCheckpoints& operator=(const WriterCheckpoints&) = delete;

  // After each commit of the writer, `pages` the WAL's size: queues a run past the threshold
  // when none is queued or running.
  void note_commit(int pages);

  // Before a lease of the writer: waits while a run is queued or running with the WAL at its
  // bound; the second form until `deadline` at most, false when the deadline came first.
  void yield_to_run();
  [[nodiscard]] bool yield_to_run(std::chrono::steady_clock::time_point deadline);

  // Waits for a running run and keeps the next from starting until release_hold; meanwhile no
  // lease of the writer waits for one.
  void hold();
  void release_hold();

  // Waits for a running run and closes the checkpoint connection; a run queued before is
  // skipped.
  void close();

  // Gives back the checkpoint connection's page cache, unless a run holds it.
  void release_page_cache();

 private:
  void run(std::uint64_t epoch);
  void set_flag(std::atomic<bool>& flag, bool value);
  bool writer_yields() const;

  const std::filesystem::path path_;
  std::timed_mutex& writer_lock_;
  // Held for a run's whole length (and by a hold), so that close() waits for it; a run queued
  // before close() (`epoch_` moved meanwhile) is skipped. `connection_` is opened on first use
  // and touched only under `run_lock_`. `wal_frames_` is the WAL's size after the writer's
  // last commit.
  std::mutex run_lock_;
  std::atomic<int> wal_frames_{0};
  std::optional<Connection> connection_;
  std::atomic<bool> queued_{false};
  std::atomic<std::uint64_t> epoch_{0};
  // With the WAL at its bound, a lease of the writer waits while a run is queued or running
  // (`queued_`), so that the run's last pass gets the writer at once and the WAL starts over,
  // however the threads are scheduled: a writer that never stops would otherwise take its lock
  // back each time before the run's thread ran. Not while the runs are held (`held_`): the
  // holder's own writer comes next, and the queued run starts only after the hold.
  // `turn_lock_` guards neither flag; it orders their changes with the waits on `turn_done_`.
  std::atomic<bool> held_{false};
  std::mutex turn_lock_;
  std::condition_variable turn_done_;
  // Declared last: destroyed first, it waits for a running run while the rest is alive.
  rt::BlockingPool pool_{{.max_threads = 1, .keep_alive = std::chrono::seconds{1},
                          .thread_name = "korvane-checkpoint"}};
};

}  // namespace korvane::db

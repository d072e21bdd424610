#pragma once
// ShareRepository: the handle of the share database file. It creates the file and its schema, or
// validates a file already there, hands out pooled read-only connections (ShareReader) and
// read-write connections for the writer, refuses every connection once a storage failure was
// recorded, and at close waits until every connection is gone. All calls block (SQLite and the
// file system): run them on the blocking pool.
//
// Lock order: the reader pool's mutex before the registry's mutex. No lock is held while a
// connection is opened, configured, validated or closed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/db/sqlite_connection.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_name_filter.hpp"
#include "shares/repository/share_schema.hpp"

namespace korvane::shares {

// READWRITE | NOMUTEX, never CREATE; READONLY | NOMUTEX.
inline constexpr int kShareWriterOpenFlags = 0x8002;
inline constexpr int kShareReaderOpenFlags = 0x8001;

// The count of open connections and the closed flag; close waits on the condition variable.
struct ShareConnectionRegistry {
  std::mutex mutex;
  std::condition_variable drained;
  std::uint64_t open_connections = 0;
  bool closed = false;
};

// One open connection with its registration; dropping it closes the connection, then lowers
// the count (waking a waiting close at 0).
class ShareConnection {
 public:
  ShareConnection(db::Connection connection, std::shared_ptr<ShareConnectionRegistry> registry)
      : connection_(std::move(connection)), registry_(std::move(registry)) {}
  ShareConnection(ShareConnection&&) noexcept = default;
  ShareConnection& operator=(ShareConnection&&) = delete;
  ~ShareConnection();

  db::Connection& connection() { return connection_; }

 private:
  db::Connection connection_;
  std::shared_ptr<ShareConnectionRegistry> registry_;
};

struct ShareReaderPool {
  std::mutex mutex;
  std::vector<ShareConnection> idle;
  // At most this many idle connections are kept; a reader returned to a full pool is closed.
  std::size_t idle_limit = 0;
};

// A pooled read-only connection lent to one read; dropping it gives it back to the pool (or
// closes it once the repository is closing or the pool is full).
class ShareReader {
 public:
  ShareReader(ShareConnection connection, std::shared_ptr<ShareReaderPool> pool,
              std::shared_ptr<ShareConnectionRegistry> registry);
  ShareReader(ShareReader&&) noexcept = default;
  ShareReader& operator=(ShareReader&&) = delete;
  ~ShareReader();

  db::Connection& connection() { return connection_->connection(); }

 private:
  std::unique_ptr<ShareConnection> connection_;
  std::shared_ptr<ShareReaderPool> pool_;
  std::shared_ptr<ShareConnectionRegistry> registry_;
};

struct ShareRepositoryState {
  std::filesystem::path path;
  std::shared_ptr<const ShareSchema> schema;
  ShareStorageHealth health;
  std::shared_ptr<ShareNameFilter> name_filter = std::make_shared<ShareNameFilter>();
  std::shared_ptr<ShareConnectionRegistry> registry = std::make_shared<ShareConnectionRegistry>();
  std::shared_ptr<ShareReaderPool> pool = std::make_shared<ShareReaderPool>();
  // Moves by one as the writer begins a write and again once it has ended (committed or rolled
  // back): odd while a write is under way.
  std::atomic<std::uint64_t> write_sequence{0};
};

// Cheap to copy; every copy shares the health cell, the registry and the pool.
class ShareRepository {
 public:
  explicit ShareRepository(std::shared_ptr<ShareRepositoryState> state) : state_(std::move(state)) {}

  const std::filesystem::path& path() const { return state_->path; }
  const ShareSchema& schema() const { return *state_->schema; }
  ShareStorageHealth& health() const { return state_->health; }
  // The in-memory filter of the names written (see share_name_filter.hpp).
  ShareNameFilter& name_filter() const { return *state_->name_filter; }
  // The writer's write sequence: two equal even readings show that no write began or ended
  // between them, so every read made between them saw the same committed rows.
  std::uint64_t write_sequence() const { return state_->write_sequence.load(std::memory_order_acquire); }
  // The writer's marks around each of its writes (a batch, an index merge step).
  void mark_write_begun() const { state_->write_sequence.fetch_add(1, std::memory_order_acq_rel); }
  void mark_write_ended() const { state_->write_sequence.fetch_add(1, std::memory_order_acq_rel); }
  // Open connections (lent readers, idle readers and writers together).
  std::uint64_t open_connections() const;
  std::size_t idle_readers() const;

 private:
  friend struct ShareRepositoryAccess;
  std::shared_ptr<ShareRepositoryState> state_;
};

// About twice the hardware threads, at least 2.
std::size_t default_share_reader_idle_limit();

// Creates the file and schema when the path does not exist, validates the file otherwise (a
// reader and then a writer connection, each with a quick check). The last path component must be
// shares.sqlite inside a real directory. On return no connection is open.
[[nodiscard]] std::expected<ShareRepository, ShareError> open_share_repository(
    std::filesystem::path path, std::shared_ptr<const ShareSchema> schema,
    std::size_t idle_reader_limit = default_share_reader_idle_limit());

// A pooled reader: the last returned idle connection, or a new configured and validated one.
// Refused with "ensure-share-storage-healthy" once a failure is recorded.
[[nodiscard]] std::expected<ShareReader, ShareError> open_share_reader(const ShareRepository& repository);
// A new configured and validated read-write connection; the writer holds one for its lifetime.
[[nodiscard]] std::expected<ShareConnection, ShareError> open_share_writer(const ShareRepository& repository);
// Gives back what a connection holds of the file beyond its schema: its page cache, and the pages
// its mapping of the file made resident (the mapping is made again, with nothing resident; the
// next reads take their pages from the file, most often the system's cache, again). Only by the
// thread that owns the connection, with no statement of it running.
void release_share_connection_memory(db::Connection& connection);
// Closes the idle readers beyond the `keep` most recently returned (each holds its own schema, page
// cache and mapping of the file, which a burst of searches leaves open) and has those it keeps give
// back their memory; lent readers and the writer are not touched. Returns how many it closed.
std::size_t close_idle_share_readers(const ShareRepository& repository, std::size_t keep);
// Refuses new connections, closes the idle ones and waits until every lent one is gone.
void close_share_repository(const ShareRepository& repository);

}  // namespace korvane::shares

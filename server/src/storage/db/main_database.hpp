#pragma once
// MainDatabase: the handle to main.sqlite, shared by every copy: its path, the
// administrator-authentication revision clock, the in-memory snapshots (the ban index, the
// registered names, the access rules, the point settings, the recipients of unread offline
// messages) and the connections. It owns one
// writer connection, lent to one operation at a time, and a bounded pool of reader connections;
// each is opened and configured once, on first use, and keeps its prepared statements. Store
// operations borrow a connection for their length and never open one. All of it is blocking work
// for the blocking pool. (db::schema::open_main_database opens, migrates and verifies the file at
// start-up.) The writer's commits never checkpoint the WAL themselves: once it holds 1,000 pages,
// a PASSIVE checkpoint runs on the handle's own one-thread pool, on a connection of its own, and
// once it holds 4,000 a lease of the writer waits for that checkpoint to end.
//
// Lock order: the auth revision clock, and the checkpoint hold, before the writer. A thread holds at most one connection
// of a database at a time; asking for a second one is a fatal error, since it could wait forever.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "storage/db/ban_index_cache.hpp"
#include "storage/db/snapshot_cache.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {
struct RegisteredNameKeys;
}  // namespace korvane::accounts
namespace korvane::access_rules {
struct AccessRuleList;
}  // namespace korvane::access_rules
namespace korvane::points {
struct RevisionedPointSettings;
}  // namespace korvane::points
namespace korvane::msgserv_store {
struct UnreadRecipients;
}  // namespace korvane::msgserv_store

namespace korvane::db {

class MainDatabase;
class AuthRevisionGuard;

// Takes the clock before a write that changes authentication data; held until that write has
// committed or failed. AuthRevisionClockExhausted when the clock is odd or at 2^64 - 2.
[[nodiscard]] std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(const MainDatabase& database);

// An unsigned 64-bit counter behind its own lock: even while no authentication write runs, odd
// while one does. It is never stored; each process starts it at 0.
class AuthRevisionClock {
 public:
  explicit AuthRevisionClock(std::uint64_t start = 0) : value_(start) {}
  std::uint64_t value() const;

 private:
  friend class AuthRevisionGuard;
  friend std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(
      const MainDatabase& database);
  mutable std::mutex mutex_;
  std::uint64_t value_;
};

// The held clock lock with the odd revision its holder obtained. Releasing it, whatever the
// outcome of the write it protected, makes the clock revision + 1 and unlocks.
class AuthRevisionGuard {
 public:
  AuthRevisionGuard(AuthRevisionGuard&& other) noexcept = default;
  AuthRevisionGuard& operator=(AuthRevisionGuard&&) = delete;
  ~AuthRevisionGuard();

  std::uint64_t revision() const { return revision_; }

 private:
  friend std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(
      const MainDatabase& database);
  AuthRevisionGuard(AuthRevisionClock& clock, std::unique_lock<std::mutex> lock,
                    std::uint64_t revision)
      : clock_(&clock), lock_(std::move(lock)), revision_(revision) {}

  AuthRevisionClock* clock_;
  std::unique_lock<std::mutex> lock_;
  std::uint64_t revision_;
};

namespace detail {
struct DatabaseState;
}

// Which connection an operation borrows: a reader, or the writer.
enum class Access { Read, Write };

// A connection lent by MainDatabase: the writer (its lock held) or a reader. It stands for the
// connection it lends (Connection& converts from it). Dropping it gives the connection back;
// one still inside a transaction is rolled back first, and closed when even that fails.
class ConnectionLease {
 public:
  ConnectionLease(ConnectionLease&& other) noexcept;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ~ConnectionLease();

  Connection& connection() const { return *connection_; }
  operator Connection&() const { return *connection_; }  // NOLINT(google-explicit-constructor)
  Connection* operator->() const { return connection_; }

  // Gives the connection back before the lease is dropped; the lease is empty afterwards.
  void give_back();

 private:
  friend class MainDatabase;
  enum class Kind { Reader, Writer };
  ConnectionLease(std::shared_ptr<detail::DatabaseState> state, Kind kind, Connection* connection)
      : state_(std::move(state)), kind_(kind), connection_(connection) {}

  std::shared_ptr<detail::DatabaseState> state_;
  Kind kind_;
  Connection* connection_;
};

// The hold of MainDatabase::hold_checkpoints, given up when dropped.
class CheckpointHold {
 public:
  CheckpointHold(const CheckpointHold&) = delete;
  CheckpointHold& operator=(const CheckpointHold&) = delete;
  ~CheckpointHold();

 private:
  friend class MainDatabase;
  explicit CheckpointHold(std::shared_ptr<detail::DatabaseState> state);
  std::shared_ptr<detail::DatabaseState> state_;
};

class MainDatabase {
 public:
  // A handle on the file with a new clock and no connection yet. open_main_database is the
  // normal way to get one; the start value and the reader bound exist for tools and tests.
  explicit MainDatabase(std::filesystem::path path, std::uint64_t clock_start = 0,
                        std::size_t reader_bound = default_reader_bound());

  const std::filesystem::path& path() const;
  const AuthRevisionClock& clock() const;
  std::size_t reader_bound() const;
  // The index of the stored bans, shared by every copy of this handle.
  BanIndexCache& ban_index() const;
  // The name keys of the present accounts, and the access-control rules. No store code has to
  // note their changes: the writer connection marks them stale from the first row it changes
  // in their tables (users and registration_presence; access_control_rules) and again when
  // the operation that changed it gives it back, after its commit or rollback.
  SnapshotCache<accounts::RegisteredNameKeys>& registered_names() const;
  SnapshotCache<access_rules::AccessRuleList>& access_rules() const;
  // The stored point settings document, read on every search: stale from the first row the
  // writer changes in the settings sections' table (app_settings), and again at its give-back.
  SnapshotCache<points::RevisionedPointSettings>& point_settings() const;
  // Who has an unread offline message, asked at every login: stale from the first row the
  // writer changes in msgserv_messages, and again at its give-back.
  SnapshotCache<msgserv_store::UnreadRecipients>& unread_recipients() const;

  // About twice the hardware threads, at least 2.
  static std::size_t default_reader_bound();

  // How many times a connection of the kind was lent since the handle was made: what shows
  // that a path reads or writes nothing.
  std::uint64_t connections_lent(Access access) const;

  // The writer connection, waiting for the operation that holds it; configured on first use.
  [[nodiscard]] std::expected<ConnectionLease, StoreError> writer() const;
  // The same, waiting at most `patience`; a writer still held then is a busy failure
  // (SQLITE_BUSY), as SQLite reports a lock still held after a busy timeout.
  [[nodiscard]] std::expected<ConnectionLease, StoreError> writer(
      std::chrono::milliseconds patience) const;
  // A reader connection from the pool; waits while all of them are lent out. A reader never
  // writes (query_only is on).
  [[nodiscard]] std::expected<ConnectionLease, StoreError> reader() const;
  // reader() or writer().
  [[nodiscard]] std::expected<ConnectionLease, StoreError> borrow(Access access) const {
    return access == Access::Write ? writer() : reader();
  }

  // Closes the writer and the idle readers, for work on the file that needs it without open
  // connections (removing its WAL sidecars); waits for the writer. Readers lent out stay open.
  // The next lease opens afresh.
  void close_idle_connections() const;

  // Closes the idle readers beyond the `keep` most recently returned (each holds its own schema
  // and page cache, about 300 KiB, which a burst of reads leaves open until the process ends);
  // lent readers stay open, later leases open readers again. The idle connections left open give
  // back their page caches, read from the file again when wanted. Returns how many it closed.
  std::size_t close_idle_readers(std::size_t keep) const;

  // Waits for a running WAL checkpoint of the handle's own thread and keeps the next from
  // starting while the lock is held: for a TRUNCATE checkpoint on the writer, which would find
  // the file's checkpoint lock taken. Taken before the writer, never while holding a connection;
  // while it is held, no lease of the writer waits for a checkpoint.
  [[nodiscard]] CheckpointHold hold_checkpoints() const;

 private:
  friend std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(
      const MainDatabase& database);
  // Opens the writer when it is not open yet; called with the writer lock held.
  [[nodiscard]] std::expected<ConnectionLease, StoreError> lend_writer() const;
  std::shared_ptr<detail::DatabaseState> state_;
};

// Borrows a reader and runs work(connection) on it, outside any transaction. work returns
// std::expected<T, StoreError>; a failure to borrow comes back as its error.
template <class Work>
[[nodiscard]] auto with_reader(const MainDatabase& database, Work&& work)
    -> std::invoke_result_t<Work&, Connection&> {
  auto connection = database.reader();
  if (!connection) {
    return std::invoke_result_t<Work&, Connection&>(std::unexpected(std::move(connection.error())));
  }
  return work(connection->connection());
}

// A new connection to the main database: busy timeout 5000 ms, foreign keys on, WAL journal and
// synchronous NORMAL, the last two read back (PragmaMismatch when they did not take). The handle
// configures its own connections with it; tools and tests may open one beside them.
[[nodiscard]] std::expected<Connection, StoreError> configure_connection(const std::filesystem::path& path);
[[nodiscard]] std::expected<Connection, StoreError> configure_connection(const MainDatabase& database);

// Executes "ROLLBACK" when the connection is still inside a transaction; a failure of the
// rollback itself is ignored, the caller already has the error it reports.
void rollback_if_in_transaction(Connection& connection);

}  // namespace korvane::db

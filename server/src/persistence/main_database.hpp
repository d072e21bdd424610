#pragma once
// MainDatabase: the handle to main.sqlite (its path, the administrator-authentication revision
// clock and the ban index, shared by every copy). Every store operation gets its connection from
// configure_connection; open_main_database opens and migrates the file once at start-up. All of
// it is blocking work for the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>

#include "persistence/ban_index_cache.hpp"
#include "persistence/sqlite_connection.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {

class MainDatabase;
class AuthRevisionGuard;

// Takes the clock before a write that changes authentication data; held until that write has
// committed or failed. AuthRevisionClockExhausted when the clock is odd or at 2^64 - 2.
std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(const MainDatabase& database);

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

class MainDatabase {
 public:
  // A handle on the file with a new clock. open_main_database is the normal way to get one;
  // the start value exists for tools and tests.
  explicit MainDatabase(std::filesystem::path path, std::uint64_t clock_start = 0)
      : path_(std::move(path)),
        clock_(std::make_shared<AuthRevisionClock>(clock_start)),
        bans_(std::make_shared<BanIndexCache>()) {}

  const std::filesystem::path& path() const { return path_; }
  const AuthRevisionClock& clock() const { return *clock_; }
  // The index of the stored bans, shared by every copy of this handle.
  BanIndexCache& ban_index() const { return *bans_; }

 private:
  friend std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(
      const MainDatabase& database);
  std::filesystem::path path_;
  std::shared_ptr<AuthRevisionClock> clock_;
  std::shared_ptr<BanIndexCache> bans_;
};

// Opens the file (creating it), brings its schema to the current level and verifies it, and
// returns the handle. Migration failures come back unchanged.
std::expected<MainDatabase, StoreError> open_main_database(const std::filesystem::path& path);

// A new connection to the main database: busy timeout 5000 ms, foreign keys on, WAL journal and
// synchronous NORMAL, the last two read back (PragmaMismatch when they did not take).
std::expected<Connection, StoreError> configure_connection(const MainDatabase& database);

// Executes "ROLLBACK" when the connection is still inside a transaction; a failure of the
// rollback itself is ignored, the caller already has the error it reports.
void rollback_if_in_transaction(Connection& connection);

}  // namespace korvane::persistence

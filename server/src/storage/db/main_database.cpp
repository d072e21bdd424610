#include "storage/db/main_database.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <string_view>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ascii_case.hpp"
#include "storage/db/maintenance/writer_checkpoints.hpp"
#include "storage/db/statement.hpp"
#include "rt/runtime/processors.hpp"
#include "rt/fatal.hpp"

namespace korvane::db {
namespace {

constexpr std::string_view kEnableForeignKeys = "PRAGMA foreign_keys = ON";
constexpr std::string_view kSetJournalWal = "PRAGMA journal_mode = WAL";
constexpr std::string_view kReadJournalMode = "PRAGMA journal_mode";
constexpr std::string_view kSetSynchronousNormal = "PRAGMA synchronous = NORMAL";
constexpr std::string_view kRollback = "ROLLBACK";
constexpr std::string_view kReaderQueryOnly = "PRAGMA query_only = ON";
// Readers opened at once whenever none is idle; beyond them, a reader is first waited for.
constexpr std::size_t kReadersOpenedAtOnce = 4;
constexpr std::chrono::milliseconds kWaitForReturnedReader{1};

}  // namespace

std::uint64_t AuthRevisionClock::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

AuthRevisionGuard::~AuthRevisionGuard() {
  if (clock_ != nullptr && lock_.owns_lock()) clock_->value_ = revision_ + 1;
}

std::expected<Connection, StoreError> configure_connection(const std::filesystem::path& path) {
  auto connection = open_connection(path, kOpenMainDatabase);
  if (!connection) return std::unexpected(StoreError(std::move(connection.error())));

  // The settings answer with a row (journal_mode) or none; the batch steps over either.
  if (auto set = execute_batch(*connection, kEnableForeignKeys); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  if (auto set = execute_batch(*connection, kSetJournalWal); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  auto journal = query_single_row(*connection, kReadJournalMode, {}, read_text_column);
  if (!journal) return std::unexpected(StoreError(std::move(journal.error())));
  if (!encoding::equal_ignoring_ascii_case(*journal, "wal")) {
    return std::unexpected(StoreError::pragma_mismatch("journal_mode", "wal", std::move(*journal)));
  }

  if (auto set = execute_batch(*connection, kSetSynchronousNormal); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  auto synchronous = read_pragma_integer(*connection, "synchronous");
  if (!synchronous) return std::unexpected(StoreError(std::move(synchronous.error())));
  if (*synchronous != 1) {
    return std::unexpected(
        StoreError::pragma_mismatch("synchronous", "1", std::to_string(*synchronous)));
  }
  return std::move(*connection);
}

std::expected<Connection, StoreError> configure_connection(const MainDatabase& database) {
  return configure_connection(database.path());
}

namespace detail {

// What every copy of a MainDatabase shares.
struct DatabaseState {
  DatabaseState(std::filesystem::path p, std::uint64_t clock_start, std::size_t bound)
      : path(std::move(p)), clock(clock_start), reader_bound(bound) {
    idle_readers.reserve(bound);
  }

  const std::filesystem::path path;
  AuthRevisionClock clock;
  BanIndexCache bans;
  SnapshotCache<accounts::RegisteredNameKeys> registered_names;
  SnapshotCache<access_rules::AccessRuleList> access_rules;
  SnapshotCache<points::RevisionedPointSettings> point_settings;
  SnapshotCache<msgserv_store::UnreadRecipients> unread_recipients;
  const std::size_t reader_bound;

  // The writer: its lock is held by the lease that lends it. `writer` and the flags are
  // touched only by the lock's holder. A flag is set by the writer's row-change hook when the
  // lease changed a row of the snapshot's tables; giving the lease back clears it.
  std::timed_mutex writer_lock;
  std::optional<Connection> writer;
  bool writer_changed_names = false;
  bool writer_changed_rules = false;
  bool writer_changed_settings = false;
  bool writer_changed_messages = false;
  std::atomic<std::uint64_t> writers_lent{0};
  std::atomic<std::uint64_t> readers_lent{0};

  // The readers: idle ones wait in `idle_readers`; `readers_open` counts every reader that
  // exists or is being opened, lent out or not, and never passes `reader_bound`.
  std::mutex readers_lock;
  std::condition_variable reader_returned;
  std::vector<std::unique_ptr<Connection>> idle_readers;
  std::size_t readers_open = 0;

  // Declared last: destroyed first, it waits for a running checkpoint while the rest is alive.
  WriterCheckpoints checkpoints{path, writer_lock};
};

}  // namespace detail

namespace {

// The databases whose connection the calling thread holds (a backup holds two files).
thread_local std::vector<const detail::DatabaseState*> held_by_this_thread;

bool held_here(const detail::DatabaseState& state) {
  return std::ranges::find(held_by_this_thread, &state) != held_by_this_thread.end();
}

void claim_for_this_thread(const detail::DatabaseState& state) {
  if (held_here(state)) {
    rt::fatal("a thread asked main.sqlite for a second connection while it held one");
  }
  held_by_this_thread.push_back(&state);
}

void release_for_this_thread(const detail::DatabaseState& state) {
  std::erase(held_by_this_thread, &state);
}

// The writer's row-change hook: a row of the registered names', the access rules', the
// settings sections' or the offline messages' tables changed, so their snapshot is stale from now on (a snapshot built from a transaction begun
// before the commit would miss the change; the lease's give-back marks it stale once more).
void note_writer_row_change(void* context, int /*operation*/, const char* database, const char* table,
                            sqlite3_int64 /*rowid*/) {
  auto& state = *static_cast<detail::DatabaseState*>(context);
  if (database == nullptr || table == nullptr || std::string_view(database) != "main") return;
  const std::string_view name(table);
  if (name == "users" || name == "registration_presence") {
    state.writer_changed_names = true;
    state.registered_names.note_change();
  } else if (name == "access_control_rules") {
    state.writer_changed_rules = true;
    state.access_rules.note_change();
  } else if (name == "app_settings") {
    state.writer_changed_settings = true;
    state.point_settings.note_change();
  } else if (name == "msgserv_messages") {
    state.writer_changed_messages = true;
    state.unread_recipients.note_change();
  }
}

// The writer's WAL hook, after each of its commits: `pages` is the WAL's size.
int note_writer_commit(void* context, sqlite3* /*connection*/, const char* /*database*/, int pages) {
  static_cast<detail::DatabaseState*>(context)->checkpoints.note_commit(pages);
  return SQLITE_OK;
}

[[nodiscard]] std::expected<Connection, StoreError> open_reader(const std::filesystem::path& path) {
  auto connection = configure_connection(path);
  if (!connection) return connection;
  if (auto set = execute_batch(*connection, kReaderQueryOnly); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  return connection;
}

}  // namespace

MainDatabase::MainDatabase(std::filesystem::path path, std::uint64_t clock_start,
                           std::size_t reader_bound)
    : state_(std::make_shared<detail::DatabaseState>(std::move(path), clock_start,
                                                     reader_bound == 0 ? 1 : reader_bound)) {}

const std::filesystem::path& MainDatabase::path() const { return state_->path; }
const AuthRevisionClock& MainDatabase::clock() const { return state_->clock; }
std::size_t MainDatabase::reader_bound() const { return state_->reader_bound; }
BanIndexCache& MainDatabase::ban_index() const { return state_->bans; }
SnapshotCache<accounts::RegisteredNameKeys>& MainDatabase::registered_names() const {
  return state_->registered_names;
}
SnapshotCache<access_rules::AccessRuleList>& MainDatabase::access_rules() const { return state_->access_rules; }
SnapshotCache<points::RevisionedPointSettings>& MainDatabase::point_settings() const {
  return state_->point_settings;
}
SnapshotCache<msgserv_store::UnreadRecipients>& MainDatabase::unread_recipients() const {
  return state_->unread_recipients;
}

std::uint64_t MainDatabase::connections_lent(Access access) const {
  const auto& lent = access == Access::Write ? state_->writers_lent : state_->readers_lent;
  return lent.load(std::memory_order_relaxed);
}

std::size_t MainDatabase::default_reader_bound() {
  return std::max<std::size_t>(2, 2 * rt::usable_processors());
}

std::expected<ConnectionLease, StoreError> MainDatabase::writer() const {
  claim_for_this_thread(*state_);
  state_->checkpoints.yield_to_run();
  state_->writer_lock.lock();
  return lend_writer();
}

std::expected<ConnectionLease, StoreError> MainDatabase::writer(
    std::chrono::milliseconds patience) const {
  claim_for_this_thread(*state_);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  if (!state_->checkpoints.yield_to_run(deadline) || !state_->writer_lock.try_lock_until(deadline)) {
    release_for_this_thread(*state_);
    return std::unexpected(StoreError(SqliteError::failure(SQLITE_BUSY, std::nullopt)));
  }
  return lend_writer();
}

std::expected<ConnectionLease, StoreError> MainDatabase::lend_writer() const {
  detail::DatabaseState& state = *state_;
  if (!state.writer) {
    auto opened = configure_connection(state.path);
    if (!opened) {
      state.writer_lock.unlock();
      release_for_this_thread(state);
      return std::unexpected(std::move(opened.error()));
    }
    state.writer.emplace(std::move(*opened));
    sqlite3_update_hook(state.writer->get(), &note_writer_row_change, &state);
    // Replaces the auto-checkpoint: no commit of the writer copies pages back or waits for a sync.
    sqlite3_wal_hook(state.writer->get(), &note_writer_commit, &state);
  }
  state.writers_lent.fetch_add(1, std::memory_order_relaxed);
  return ConnectionLease(state_, ConnectionLease::Kind::Writer, &*state.writer);
}

std::expected<ConnectionLease, StoreError> MainDatabase::reader() const {
  claim_for_this_thread(*state_);
  detail::DatabaseState& state = *state_;
  std::unique_lock lock(state.readers_lock);
  // Past the first few, a reader opened for a moment's want stays open with its own copy of the
  // schema (about 200 KiB): with all of them lent out, a short wait for one to come back comes
  // first, so a burst of short reads does not open a reader for each read in flight.
  if (state.idle_readers.empty() && state.readers_open >= kReadersOpenedAtOnce) {
    state.reader_returned.wait_for(lock, kWaitForReturnedReader, [&] { return !state.idle_readers.empty(); });
  }
  state.reader_returned.wait(lock, [&] {
    return !state.idle_readers.empty() || state.readers_open < state.reader_bound;
  });
  if (!state.idle_readers.empty()) {
    Connection* connection = state.idle_readers.back().release();
    state.idle_readers.pop_back();
    state.readers_lent.fetch_add(1, std::memory_order_relaxed);
    return ConnectionLease(state_, ConnectionLease::Kind::Reader, connection);
  }
  ++state.readers_open;
  lock.unlock();  // opening takes a while; other readers come and go meanwhile
  auto opened = open_reader(state.path);
  if (!opened) {
    lock.lock();
    --state.readers_open;
    lock.unlock();
    state.reader_returned.notify_one();
    release_for_this_thread(state);
    return std::unexpected(std::move(opened.error()));
  }
  state.readers_lent.fetch_add(1, std::memory_order_relaxed);
  return ConnectionLease(state_, ConnectionLease::Kind::Reader,
                         new Connection(std::move(*opened)));
}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : state_(std::move(other.state_)),
      kind_(other.kind_),
      connection_(std::exchange(other.connection_, nullptr)) {}

ConnectionLease::~ConnectionLease() { give_back(); }

void ConnectionLease::give_back() {
  if (connection_ == nullptr) return;
  detail::DatabaseState& state = *state_;
  rollback_if_in_transaction(*connection_);
  const bool usable = !connection_->in_transaction();
  release_for_this_thread(state);
  Connection* connection = std::exchange(connection_, nullptr);
  if (kind_ == Kind::Writer) {
    // After the commit or rollback: what was built from the tables meanwhile is stale too.
    if (std::exchange(state.writer_changed_names, false)) state.registered_names.note_change();
    if (std::exchange(state.writer_changed_rules, false)) state.access_rules.note_change();
    if (std::exchange(state.writer_changed_settings, false)) state.point_settings.note_change();
    if (std::exchange(state.writer_changed_messages, false)) state.unread_recipients.note_change();
    if (!usable) state.writer.reset();  // opened afresh by the next lease
    state.writer_lock.unlock();
    return;
  }
  std::unique_ptr<Connection> reader(connection);
  {
    std::lock_guard lock(state.readers_lock);
    if (usable) {
      state.idle_readers.push_back(std::move(reader));
    } else {
      --state.readers_open;
    }
  }
  state.reader_returned.notify_one();
}

void MainDatabase::close_idle_connections() const {
  detail::DatabaseState& state = *state_;
  if (held_here(state)) rt::fatal("main.sqlite's connections were closed by a thread holding one");
  {
    std::lock_guard writer(state.writer_lock);
    state.writer.reset();
  }
  state.checkpoints.close();
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(state.readers_lock);
    closing.swap(state.idle_readers);
    state.readers_open -= closing.size();
    state.idle_readers.reserve(state.reader_bound);
  }
  state.reader_returned.notify_all();
}

namespace {

// The page caches of the connections open and not in use, given back (the pages are read from
// the file again when wanted). Skipped by a thread that holds a connection, which could be
// holding one of these locks already.
void release_idle_page_caches(detail::DatabaseState& state) {
  if (held_here(state)) return;
  {
    std::lock_guard lock(state.readers_lock);
    for (const auto& reader : state.idle_readers) (void)sqlite3_db_release_memory(reader->get());
  }
  if (state.writer_lock.try_lock()) {
    if (state.writer) (void)sqlite3_db_release_memory(state.writer->get());
    state.writer_lock.unlock();
  }
  state.checkpoints.release_page_cache();
}

}  // namespace

std::size_t MainDatabase::close_idle_readers(std::size_t keep) const {
  detail::DatabaseState& state = *state_;
  std::size_t closed = 0;
  {
    std::vector<std::unique_ptr<Connection>> closing;  // closed outside the lock as it goes
    {
      std::lock_guard lock(state.readers_lock);
      if (state.idle_readers.size() > keep) {
        // The front returned longest ago: the pool lends from the back.
        const auto end = state.idle_readers.begin() + static_cast<std::ptrdiff_t>(state.idle_readers.size() - keep);
        closing.assign(std::make_move_iterator(state.idle_readers.begin()), std::make_move_iterator(end));
        state.idle_readers.erase(state.idle_readers.begin(), end);
        state.readers_open -= closing.size();
      }
    }
    closed = closing.size();
    if (closed > 0) state.reader_returned.notify_all();
  }
  release_idle_page_caches(state);
  return closed;
}

CheckpointHold MainDatabase::hold_checkpoints() const {
  if (held_here(*state_)) rt::fatal("main.sqlite's checkpoints were held by a thread holding a connection");
  return CheckpointHold(state_);
}

CheckpointHold::CheckpointHold(std::shared_ptr<detail::DatabaseState> state) : state_(std::move(state)) {
  state_->checkpoints.hold();
}

CheckpointHold::~CheckpointHold() { state_->checkpoints.release_hold(); }

std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(const MainDatabase& database) {
  if (held_here(*database.state_)) {
    rt::fatal("the auth revision clock was asked for while a connection of main.sqlite was held");
  }
  AuthRevisionClock& clock = database.state_->clock;
  std::unique_lock lock(clock.mutex_);
  const std::uint64_t next = clock.value_ + 1;  // wraps to 0 at the top, which is even
  if (next % 2 == 0 || next == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(StoreError(StoreErrorKind::AuthRevisionClockExhausted));
  }
  clock.value_ = next;
  return AuthRevisionGuard(clock, std::move(lock), next);
}

void rollback_if_in_transaction(Connection& connection) {
  // The caller already holds the error it reports; a rollback that fails too leaves the
  // transaction to the lease, which rolls back once more when the connection is given back and
  // closes the connection when that fails.
  if (connection.in_transaction()) (void)execute_batch(connection, kRollback);
}

}  // namespace korvane::db

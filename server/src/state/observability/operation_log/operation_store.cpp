#include "state/observability/operation_log/operation_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "rt/runtime/named_thread.hpp"
#include "state/observability/operation_log/operation_event.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/io_thread_tripwire.hpp"

namespace korvane::operation_log {
namespace {

// The worker's connection is the store's only one, so it holds the file's lock for as long as it is
// open: a transaction then takes and gives back no file lock, and the write-ahead log's index
// lives in the connection's memory instead of a shared-memory file. A batch of one line (the
// usual batch of a server that is not saturated) costs about half the processor time it costs
// with the locks taken per transaction. Set before the journal mode, which reads the file first.
// The lines are only appended, and a page read asks for the latest ones: the pages a write or a
// read touches are the table's right edge, so the page cache is held to 512 KiB instead of
// SQLite's 2 MiB, which a busy run would fill with pages no one reads again. A batch of up to
// about two thousand lines fits in it; a larger one writes its filled pages to the write-ahead
// log before its commit, each once, as it would with the larger cache past eight thousand.
constexpr std::string_view kSchema =
    "PRAGMA locking_mode=EXCLUSIVE;\n"
    "         PRAGMA cache_size=-512;\n"
    "         PRAGMA journal_mode=WAL;\n"
    "         PRAGMA synchronous=OFF;\n"
    "         CREATE TABLE operation_events (\n"
    "             sequence INTEGER PRIMARY KEY,\n"
    "             category TEXT NOT NULL,\n"
    "             event TEXT NOT NULL\n"
    "         );";
constexpr int kStoreOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr std::uint64_t kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void write_store_line(std::string_view operation, std::string_view error) {
  std::string line = "KORVANE_OPERATION_STORE_DEGRADED operation=";
  line.append(operation);
  line.append(" error=");
  line.append(error);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

std::int64_t capped(std::uint64_t value) { return static_cast<std::int64_t>(std::min(value, kLargestSigned)); }

// The store's own thread: ends at the first SQL failure or when the queue is closed and drained.
void run_operation_store_worker(StoreWork& work) {
  for (;;) {
    auto first = work.requests().blocking_recv();
    if (!first) return;
    if (!work.handle(std::move(*first))) return;
    if (!work.drain()) return;
    std::this_thread::sleep_for(kGatherPause);
  }
}

}  // namespace

StoreWork::StoreWork(db::Connection connection, rt::mpsc::Receiver<StoreRequest> requests, std::uint64_t prefix,
                     std::size_t batch_limit, std::shared_ptr<std::atomic<bool>> ended_abnormally,
                     rt::oneshot::Sender<std::monostate> ended)
    : ended_(std::move(ended)),
      connection_(std::move(connection)),
      requests_(std::move(requests)),
      prefix_(prefix),
      batch_limit_(std::max<std::size_t>(batch_limit, 1)),
      ended_abnormally_(std::move(ended_abnormally)) {}

bool StoreWork::write_batch() {
  if (auto written = write_operation_batch(connection_, batch_); !written) {
    write_store_line("write", written.error().to_string());
    return false;
  }
  return true;
}

bool StoreWork::handle(StoreRequest request) {
  if (auto* line = std::get_if<OperationLogLine>(&request)) {
    batch_.push_back(std::move(*line));
    return batch_.size() < batch_limit_ || write_batch();
  }
  if (auto* release = std::get_if<CacheRelease>(&request)) {
    release_asked_ = true;
    if (release->done) release_replies_.push_back(std::move(*release->done));
    return true;
  }
  auto& query = std::get<PageQuery>(request);
  if (!write_batch()) return false;
  auto page = read_operation_page(connection_, prefix_, query);
  if (!page) {
    write_store_line("write", page.error().to_string());
    return false;
  }
  if (query.reply) (void)std::move(*query.reply).send(std::move(*page));
  return true;
}

bool StoreWork::drain() { return take_turn(SIZE_MAX) != Turn::Ended; }

StoreWork::Turn StoreWork::take_turn(std::size_t most) {
  bool closed = false;
  bool emptied = false;
  for (std::size_t taken = 0; taken < most; ++taken) {
    auto more = requests_.try_recv();
    if (!more) {
      closed = more.error() == rt::TryRecvError::Closed;
      emptied = true;
      break;
    }
    if (!handle(std::move(*more))) return Turn::Ended;
  }
  if (!write_batch()) return Turn::Ended;
  if (!emptied) return Turn::Busy;
  if (release_asked_) {
    release_asked_ = false;
    (void)sqlite3_db_release_memory(connection_.get());
    for (auto& reply : release_replies_) (void)std::move(reply).send(std::monostate{});
    release_replies_.clear();
  }
  return closed ? Turn::Ended : Turn::Drained;
}

std::expected<void, db::SqliteError> write_operation_batch(db::Connection& connection,
                                                           std::deque<OperationLogLine>& batch) {
  if (batch.empty()) return {};
  if (auto begun = db::execute_batch(connection, "BEGIN DEFERRED"); !begun) return begun;
  for (const auto& line : batch) {
    if (line.sequence > kLargestSigned) {
      if (connection.in_transaction()) (void)db::execute_batch(connection, "ROLLBACK");
      return std::unexpected(db::SqliteError::failure(SQLITE_TOOBIG, "integer overflow"));
    }
    auto inserted = db::execute_statement(
        connection, kInsertOperationEvent,
        {static_cast<std::int64_t>(line.sequence), category_word(line.category), std::string_view(*line.line)});
    if (!inserted) {
      if (connection.in_transaction()) (void)db::execute_batch(connection, "ROLLBACK");
      return std::unexpected(std::move(inserted.error()));
    }
  }
  if (auto committed = db::execute_batch(connection, "COMMIT"); !committed) {
    if (connection.in_transaction()) (void)db::execute_batch(connection, "ROLLBACK");
    return committed;
  }
  batch.clear();
  return {};
}

std::expected<OperationPage, db::SqliteError> read_operation_page(db::Connection& connection, std::uint64_t prefix,
                                                                  const PageQuery& query) {
  OperationPage page;
  page.prefix = prefix;
  auto latest = db::query_single_row(connection, "SELECT MAX(sequence) FROM operation_events", {},
                                     [](const db::Row& row) { return row.optional_integer(0); });
  if (!latest) return std::unexpected(std::move(latest.error()));
  page.has_latest = latest->has_value();
  page.latest_sequence = (latest->has_value() && **latest >= 1) ? static_cast<std::uint64_t>(**latest) : 0;

  std::int64_t after = 0;
  std::int64_t before = std::numeric_limits<std::int64_t>::max();
  const PageCursor& cursor = query.cursor;
  if (cursor.kind == PageCursor::Kind::Before) {
    if (cursor.prefix != prefix) return page;
    before = capped(cursor.sequence);
  } else if (cursor.kind == PageCursor::Kind::After) {
    // A cursor of another run, or one past the end, reads the newest events.
    const bool usable = cursor.prefix == prefix && page.has_latest && cursor.sequence <= page.latest_sequence;
    after = usable ? capped(cursor.sequence) : 0;
  }
  if (query.categories.empty() || query.limit == 0) return page;

  std::string sql = "SELECT sequence, event FROM operation_events WHERE sequence > ? AND sequence < ? AND category IN (";
  for (std::size_t i = 0; i < query.categories.size(); ++i) sql.append(i == 0 ? "?" : ",?");
  sql.append(") ORDER BY sequence DESC LIMIT ?");
  auto statement = connection.statement(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = statement->get();
  int index = 1;
  sqlite3_bind_int64(stmt, index++, after);
  sqlite3_bind_int64(stmt, index++, before);
  for (const auto code : query.categories) {
    const std::string_view word = category_word(code);
    sqlite3_bind_text(stmt, index++, word.data(), static_cast<int>(word.size()), SQLITE_STATIC);
  }
  const std::uint64_t fetch = query.limit >= kLargestSigned ? kLargestSigned : query.limit + 1;
  sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(fetch));
  std::vector<std::string> rows;
  for (;;) {
    db::check_sqlite_thread(stmt);
    const int stepped = sqlite3_step(stmt);
    if (stepped == SQLITE_DONE) break;
    if (stepped != SQLITE_ROW) return std::unexpected(connection.last_error(stepped));
    // Rows come newest first: the first one's sequence is the page's newest.
    if (rows.empty()) page.newest_sequence = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    rows.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
  }
  if (rows.size() > query.limit) {
    page.has_earlier = true;
    rows.resize(static_cast<std::size_t>(query.limit));
  }
  std::reverse(rows.begin(), rows.end());
  page.events = std::move(rows);
  return page;
}

std::optional<PreparedStore> prepare_operation_store(const std::filesystem::path& directory, std::uint64_t prefix,
                                                     std::size_t batch_limit, std::size_t queue_bound) {
  auto connection = db::open_connection(directory / kOperationStoreFileName, kStoreOpenFlags);
  if (connection) {
    if (auto schema = db::execute_batch(*connection, kSchema); !schema) {
      write_store_line("open", schema.error().to_string());
      return std::nullopt;
    }
  } else {
    write_store_line("open", connection.error().to_string());
    return std::nullopt;
  }
  auto [sender, receiver] = rt::mpsc::bounded<StoreRequest>(queue_bound == 0 ? 1 : queue_bound);
  auto ended_abnormally = std::make_shared<std::atomic<bool>>(false);
  auto [end_signal, ended] = rt::oneshot::channel<std::monostate>();
  return PreparedStore{StoreWork{std::move(*connection), std::move(receiver), prefix, batch_limit, ended_abnormally,
                                 std::move(end_signal)},
                       std::move(sender), ended_abnormally, std::move(ended)};
}

std::optional<OperationStore> open_operation_store(const std::filesystem::path& directory, std::uint64_t prefix,
                                                   std::size_t batch_limit, std::size_t queue_bound) {
  auto prepared = prepare_operation_store(directory, prefix, batch_limit, queue_bound);
  if (!prepared) return std::nullopt;
  auto body = [work = std::optional<StoreWork>(std::move(prepared->work))]() mutable {
    try {
      run_operation_store_worker(*work);
    } catch (...) {
      work->mark_ended_abnormally();
    }
    work.reset();  // closes its queue and signals its end
  };
  try {
    auto thread = rt::spawn_named_thread(std::string(kOperationStoreThreadName), std::move(body));
    return OperationStore{StoreWorkerThread{std::move(thread), std::move(prepared->ended_abnormally),
                                            std::move(prepared->ended), false},
                          std::move(prepared->sender)};
  } catch (const std::system_error& error) {
    write_store_line("thread", error.what());
    return std::nullopt;
  }
}

void close_operation_store(OperationLogState& log) {
  std::optional<rt::mpsc::Sender<StoreRequest>> sender;
  auto taken = log.locked.with([&](OperationLogState::Locked& state) {
    sender = std::move(state.store);
    state.store.reset();
  });
  if (!taken) {
    // The sender cannot be reached behind a poisoned lock, so the worker's queue stays open and
    // a join would never end; the worker ends when the log's state goes.
    write_store_line("close", "state-poisoned");
    return;
  }
  sender.reset();
  std::optional<StoreWorkerThread> worker;
  std::optional<rt::oneshot::Receiver<std::monostate>> ended;
  std::shared_ptr<std::atomic<bool>> ended_abnormally;
  (void)log.store_thread.with([&](std::optional<StoreWorkerThread>& slot) {
    if (!slot) return;
    ended = std::move(slot->ended);
    slot->ended.reset();
    ended_abnormally = slot->ended_abnormally;
    // The file writer's thread goes on with the file: it stays for the state's own end.
    if (slot->shares_file_thread) return;
    worker.emplace(std::move(*slot));
    slot.reset();
  });
  if (ended) (void)ended->blocking_recv_for(std::chrono::hours(24 * 365));
  if (worker) worker->thread.join();
  if (ended_abnormally && ended_abnormally->load()) write_store_line("close", "worker-panicked");
}

void ask_operation_store_release(OperationLogState& log, std::chrono::milliseconds wait) {
  std::optional<rt::mpsc::Sender<StoreRequest>> sender;
  (void)log.locked.with([&](OperationLogState::Locked& state) {
    if (state.store) sender.emplace(*state.store);
  });
  if (!sender || sender->occupied_slots() != 0) return;
  auto [done, answered] = rt::oneshot::channel<std::monostate>();
  auto sent = sender->try_send(StoreRequest{CacheRelease{std::move(done)}});
  sender.reset();
  if (sent) (void)answered.blocking_recv_for(wait);
}

std::expected<OperationPage, OperationLogError> query_operation_store(OperationLogState& log, PageCursor cursor,
                                                                      std::vector<std::uint8_t> categories,
                                                                      std::uint64_t limit) {
  std::optional<rt::mpsc::Sender<StoreRequest>> sender;
  auto locked = log.locked.with([&](OperationLogState::Locked& state) {
    if (state.store) sender.emplace(*state.store);
  });
  if (!locked) {
    log.count_dropped();
    return std::unexpected(OperationLogError::StatePoisoned);
  }
  if (!sender) return std::unexpected(OperationLogError::StoreUnavailable);
  auto [reply, page] = rt::oneshot::channel<OperationPage>();
  PageQuery query{cursor, std::move(categories), limit, std::move(reply)};
  auto sent = sender->try_send(StoreRequest{std::move(query)});
  sender.reset();
  if (!sent) return std::unexpected(OperationLogError::StoreUnavailable);
  auto answer = page.blocking_recv_for(std::chrono::hours(24 * 365));
  if (!answer) return std::unexpected(OperationLogError::StoreUnavailable);
  return std::move(*answer);
}

}  // namespace korvane::operation_log

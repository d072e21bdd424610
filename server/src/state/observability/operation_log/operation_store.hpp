#pragma once
// The per-run operation store: operations.sqlite in the run's temporary directory, owned by one
// thread that writes appended lines in batches and answers page queries for the console: the
// file writer's thread in the server (see operation_file.hpp), or one of its own
// ("korvane-opstore"). Reached only through its bounded request queue; a store of one run, with
// durability switched off (the JSON-lines file is the lasting record).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"

#include "storage/db/sqlite_connection.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::operation_log {

inline constexpr std::string_view kOperationStoreFileName = "operations.sqlite";
inline constexpr std::string_view kOperationStoreThreadName = "korvane-opstore";
inline constexpr std::string_view kInsertOperationEvent =
    "INSERT INTO operation_events (sequence, category, event) VALUES (?1, ?2, ?3)";

// How long the thread that runs the store (and the file writer's, see operation_file.hpp) rests
// after the work it woke for: the lines recorded meanwhile queue without waking it and go into
// the next batch's one transaction (and the file's one write), so that a busy server (a line per
// login, per search) pays a wake-up and a commit per batch rather than per line. Nothing that
// records waits for it; a console page query may wait this much longer.
inline constexpr std::chrono::milliseconds kGatherPause{5};

// The worker thread and the queue's sender; the start moves both into the log's state. The
// sender is declared last so that it goes first and the joined worker sees its queue closed.
struct OperationStore {
  StoreWorkerThread worker;
  rt::mpsc::Sender<StoreRequest> sender;
};

// The store's work as a thread runs it: its connection, its queue's receiving end and the batch
// of lines not yet written. Whatever thread runs it (the store's own, or the file writer's beside
// the file) hands it every request in queue order; it signals its end (see StoreWorkerThread)
// when it is destroyed.
class StoreWork {
 public:
  StoreWork(db::Connection connection, rt::mpsc::Receiver<StoreRequest> requests, std::uint64_t prefix,
            std::size_t batch_limit, std::shared_ptr<std::atomic<bool>> ended_abnormally,
            rt::oneshot::Sender<std::monostate> ended);
  StoreWork(StoreWork&&) noexcept = default;
  StoreWork& operator=(StoreWork&&) = delete;

  rt::mpsc::Receiver<StoreRequest>& requests() { return requests_; }

  // Takes one request: a line joins the batch (written once it holds the batch limit), a query
  // first writes the batch and then reads its page, a cache release waits for the end of the
  // drain. False at the first SQL failure, after its diagnostic line: the store has ended.
  [[nodiscard]] bool handle(StoreRequest request);
  // Takes every request queued now and writes the batch in one transaction; then, when a cache
  // release was asked, gives back the page cache (no transaction is open there, every page is
  // clean, and the next batch reads the few it needs from the file). False once the store has
  // ended: a failure, or its queue closed with everything in it written.
  [[nodiscard]] bool drain();
  // The same, taking at most `most` requests: Busy when it stopped with more still queued (the
  // batch is written all the same, the cache release waits for a turn that empties the queue),
  // so that a thread which also serves the file goes back to it while appends keep coming.
  enum class Turn : std::uint8_t { Drained, Busy, Ended };
  [[nodiscard]] Turn take_turn(std::size_t most);
  // The thread's body ended by an uncaught failure while running this work.
  void mark_ended_abnormally() { ended_abnormally_->store(true); }

 private:
  [[nodiscard]] bool write_batch();

  // Declared first so that it goes last: the end is signalled once the connection is closed.
  rt::oneshot::Sender<std::monostate> ended_;
  db::Connection connection_;
  rt::mpsc::Receiver<StoreRequest> requests_;
  std::uint64_t prefix_;
  std::size_t batch_limit_;
  std::deque<OperationLogLine> batch_;
  std::shared_ptr<std::atomic<bool>> ended_abnormally_;
  bool release_asked_ = false;
  std::vector<rt::oneshot::Sender<std::monostate>> release_replies_;
};

// An opened store whose work no thread runs yet, and the parts of StoreWorkerThread but the thread.
struct PreparedStore {
  StoreWork work;
  rt::mpsc::Sender<StoreRequest> sender;
  std::shared_ptr<std::atomic<bool>> ended_abnormally;
  rt::oneshot::Receiver<std::monostate> ended;
};

// Opens the store in `directory` with its queue; none (after its diagnostic line) when the
// database cannot be set up. `batch_limit` lines at most per transaction.
std::optional<PreparedStore> prepare_operation_store(const std::filesystem::path& directory, std::uint64_t prefix,
                                                     std::size_t batch_limit,
                                                     std::size_t queue_bound = kStoreQueueBound);

// Opens the store in `directory` and starts its own worker thread; none (after its diagnostic
// line) when the database or the thread cannot be set up.
std::optional<OperationStore> open_operation_store(const std::filesystem::path& directory, std::uint64_t prefix,
                                                   std::size_t batch_limit,
                                                   std::size_t queue_bound = kStoreQueueBound);

// Writes the batch in one transaction and empties it; on failure rolls back and keeps it.
[[nodiscard]] std::expected<void, db::SqliteError> write_operation_batch(db::Connection& connection,
                                                                         std::deque<OperationLogLine>& batch);

// The page a query asks for, read from the table (the worker's step; exposed for tests).
[[nodiscard]] std::expected<OperationPage, db::SqliteError> read_operation_page(db::Connection& connection,
                                                                                std::uint64_t prefix,
                                                                                const PageQuery& query);

// Closes the store's queue, lets the worker finish what is queued and waits for it (and joins the
// store's own thread; a file writer's thread that runs the store goes on with the file).
// Blocking: the shutdown runs it on the pool.
void close_operation_store(OperationLogState& log);

// Asks the thread that runs the store to give back its page cache at its next quiet point (see
// StoreWork::drain) and waits up to `wait` for it. Sent only while the store's queue is empty, so
// that the request never takes a recorded line's place. Any thread but the store's.
void ask_operation_store_release(OperationLogState& log, std::chrono::milliseconds wait);

// Sends a page query and waits for its page. Blocking: run it on the pool.
[[nodiscard]] std::expected<OperationPage, OperationLogError> query_operation_store(
    OperationLogState& log, PageCursor cursor, std::vector<std::uint8_t> categories, std::uint64_t limit);

}  // namespace korvane::operation_log

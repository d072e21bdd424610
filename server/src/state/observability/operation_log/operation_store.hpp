#pragma once
// The per-run operation store: operations.sqlite in the run's temporary directory, owned by one
// thread ("korvane-opstore") that writes appended lines in batches and answers page queries
// for the console. Reached only through its bounded request queue; a store of one run, with
// durability switched off (the JSON-lines file is the lasting record).

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/db/sqlite_connection.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::operation_log {

inline constexpr std::string_view kOperationStoreFileName = "operations.sqlite";
inline constexpr std::string_view kOperationStoreThreadName = "korvane-opstore";
inline constexpr std::string_view kInsertOperationEvent =
    "INSERT INTO operation_events (sequence, category, event) VALUES (?1, ?2, ?3)";

// The worker thread and the queue's sender; the start moves both into the log's state. The
// sender is declared last so that it goes first and the joined worker sees its queue closed.
struct OperationStore {
  StoreWorkerThread worker;
  rt::mpsc::Sender<StoreRequest> sender;
};

// Opens the store in `directory` and starts its worker; none (after its diagnostic line) when the
// database or the thread cannot be set up. `batch_limit` lines at most per transaction.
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

// Closes the store's queue, lets the worker finish what is queued and waits for it. Blocking:
// the shutdown runs it on the pool.
void close_operation_store(OperationLogState& log);

// Sends a page query and waits for its page. Blocking: run it on the pool.
[[nodiscard]] std::expected<OperationPage, OperationLogError> query_operation_store(
    OperationLogState& log, PageCursor cursor, std::vector<std::uint8_t> categories, std::uint64_t limit);

}  // namespace korvane::operation_log

#pragma once
// The JSON-lines file of the operation log: one thread ("korvane-opfile") owns
// operations.jsonl in the log directory, appends every queued line with a line feed and hands
// it to the system before taking the next, and at the first line of a new UTC day moves the
// file to operations-YYYY-MM-DD.jsonl. An archive of that day that already exists is never
// replaced: the file's bytes are added to its end. Started by the operation log's start, whose
// thread also runs the per-run store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "rt/sync/mpsc.hpp"
#include "rt/runtime/named_thread.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace korvane::operation_log {

inline constexpr std::string_view kOperationFileName = "operations.jsonl";
inline constexpr std::string_view kOperationFileThreadName = "korvane-opfile";

// "YYYY-MM-DD" of a wall-clock reading; none before the epoch or past the year 9999.
std::optional<std::string> utc_day_of(std::int64_t seconds, std::uint32_t nanoseconds);

// "operations-YYYY-MM-DD.jsonl" in the directory.
std::filesystem::path archive_path(const std::filesystem::path& directory, std::string_view day);

// Moves the current file onto the day's archive without replacing one that exists: renamed
// when the name is free, else appended to the archive's end and removed.
[[nodiscard]] std::expected<void, std::error_code> move_to_archive(const std::filesystem::path& current,
                                                                   const std::filesystem::path& archive);

struct FileWriterStartError {
  enum class Kind : std::uint8_t { ThreadStart, StoppedBeforeReadiness, FileUnavailable };
  Kind kind = Kind::FileUnavailable;
  std::error_code error;  // none for StoppedBeforeReadiness
};

// Starts the writer thread over `directory` (canonical) and waits until it has opened its file.
// The thread ends when every sender of the queue is gone, after writing what is queued. Given a
// store's work, the thread runs it too: it waits on both queues with one wake-up, writes the
// lines that woke it first and then hands the store what its queue holds; it then ends once both
// queues are closed and drained (the store's end is signalled on its own).
[[nodiscard]] std::expected<rt::NamedThread, FileWriterStartError> start_operation_file_writer(
    rt::mpsc::Receiver<OperationLogLine> lines, const std::filesystem::path& directory,
    std::shared_ptr<FileWriterHealth> health, std::optional<StoreWork> store = std::nullopt);

}  // namespace korvane::operation_log

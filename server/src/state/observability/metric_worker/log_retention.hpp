#pragma once
// Log file retention: the two passes that delete old dated files of the log directory, the
// operation-log and diagnostic files after the metric retention days and the channel logs after
// the channel log retention days. A file's age is its modification time; its name only marks it
// as one of these files. Symbolic links, directories and every other name are left alone. Run
// by the metric worker once per completed minute.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::metrics {

// "operations-" four digits "-" two digits "-" two digits ".jsonl" (27 bytes).
bool is_operation_log_archive_name(std::string_view name);
// Diagnostic log files are recognised by dynvale_link::is_diagnostic_log_file_name.
// Ends in ".log"; before it, a non-empty part (which may hold dashes), a "-" and exactly eight
// digits.
bool is_channel_log_file_name(std::string_view name);

// One pass: how many files it deleted, and the files it could not examine or delete (it goes
// on past each), with the first of them named.
struct RetentionPass {
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  std::string first_failure;  // "<file name>: <error>", empty when none failed
};

// The failure that stops a pass before it looks at any file (the directory missing or
// unreadable, a cutoff out of range).
struct RetentionError {
  std::string text;
};

[[nodiscard]] std::expected<RetentionPass, RetentionError> prune_log_files(const std::filesystem::path& directory,
                                                                           std::int64_t now, std::uint32_t days);
[[nodiscard]] std::expected<RetentionPass, RetentionError> prune_channel_log_files(
    const std::filesystem::path& directory, std::int64_t now, std::uint32_t days);

}  // namespace korvane::metrics

#pragma once
// The events of earlier runs, read back from the JSON-lines files in the log directory
// (operations.jsonl, then the dated files newest first): the per-run store holds only the
// current run, so a page older than its first event comes from here. The files are read from
// their end in chunks, never whole. Blocking (file reads): run it on the pool. Pure otherwise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::operation_log {

// The longest line read back; a longer one (a damaged file) is passed over.
inline constexpr std::size_t kEarlierLineBound = 1 << 20;

struct EarlierRunsQuery {
  std::uint64_t current_prefix = 0;       // the running log's lines are the store's, never read here
  std::optional<std::string> before_id;   // the page ends before this event; none: at the newest
  std::vector<std::uint8_t> categories;   // category codes shown
  std::uint64_t limit = 0;
};

struct EarlierRunsPage {
  std::vector<std::string> events;  // oldest first, each line as it was written
  bool has_earlier = false;
  bool found_before = true;  // false when `before_id` is in no file (the page is then empty)
};

// The files to read, newest first: operations.jsonl, then operations-YYYY-MM-DD.jsonl by
// date descending. Files that are missing are left out.
std::vector<std::filesystem::path> operation_files_newest_first(const std::filesystem::path& directory);

// The `limit` newest events older than `before_id` in the files, in the categories, from runs
// other than the current one, with whether one more exists. A line that is no complete event
// (a run that ended mid-write) is passed over. A file that cannot be read is an error.
[[nodiscard]] std::expected<EarlierRunsPage, std::error_code> read_earlier_runs(
    const std::vector<std::filesystem::path>& files, const EarlierRunsQuery& query);

// The id member's text of an event line ("{\"id\":\"<id>\",..."); none for any other line.
std::optional<std::string_view> event_line_id(std::string_view line);

}  // namespace korvane::operation_log

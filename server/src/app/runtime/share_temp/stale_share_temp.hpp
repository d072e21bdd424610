#pragma once
// The stale share temp scan: removes the process directories under <base>/korvane-server that
// no live process holds (their "korvane.lock" is not locked), once per start, on the thread
// "korvane-temp-cleanup". It deletes only the known database files, "korvane.lock" and the then
// empty directory; anything it does not recognise is kept. It shares nothing in memory with the
// server: it meets other processes (and its own) only through the file locks.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string_view>

namespace korvane::runtime_bootstrap::share_temp {

struct StaleTempCleanupSummary {
  std::uint64_t removed = 0;
  std::uint64_t in_use = 0;
  std::uint64_t legacy_kept = 0;   // no "korvane.lock": never removed
  std::uint64_t unknown_kept = 0;  // a file the scan does not know, or a lock that is no file
  std::uint64_t warning_count = 0;

  friend bool operator==(const StaleTempCleanupSummary&, const StaleTempCleanupSummary&) = default;
};

// True for the canonical lower-case hyphenated text of a UUID, the only names the scan looks at.
bool is_canonical_uuid_text(std::string_view name);

// True for the eight database file names the scan deletes: "shares.sqlite" and
// "operations.sqlite", alone or with "-journal", "-wal" or "-shm".
bool is_known_database_file(std::string_view name);

// One pass. Never fails: every problem is one "KORVANE_SHARE_TEMP_STALE_CLEANUP_WARNING" line,
// and the summary line is written when a counter is not zero.
StaleTempCleanupSummary cleanup_stale_share_temp(const std::filesystem::path& base,
                                                 std::ostream& diagnostics = std::cerr);

// Runs one pass on a detached thread "korvane-temp-cleanup". A thread that cannot start is
// reported as a warning line ("operation=thread") and the start goes on without the pass.
void start_share_temp_cleanup_thread(const std::filesystem::path& base);

}  // namespace korvane::runtime_bootstrap::share_temp

#pragma once
// The test builds' check that no SQLite work runs on an io thread: in a build with
// AddressSanitizer (the sanitized test build), every statement step of this layer (transaction
// begins included) and of the modules that step their own statements (the share keyword index,
// the metric store, the operation store) that runs on an io thread is reported as one line
// naming the statement's first words and a stack trace, once per distinct call stack in a
// process. Where it goes is asked through the environment: KORVANE_IO_THREAD_TRIPWIRE=report
// (stderr), =abort (stderr, then abort), KORVANE_IO_THREAD_TRIPWIRE_LOG=<file> (appended).
// Other builds compile the check away.

#include <string_view>

struct sqlite3_stmt;

namespace korvane::db {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kIoThreadTripwire = true;
#else
inline constexpr bool kIoThreadTripwire = false;
#endif

// The first words of a statement's text as the report shows them: at most `word_limit`
// words, white space runs (new lines included) folded into single spaces.
std::string io_thread_report_words(std::string_view sql, int word_limit = 4);

// Reports the statement when the calling thread is an io thread; nothing elsewhere.
void report_sqlite_on_io_thread(sqlite3_stmt* stmt);

inline void check_sqlite_thread(sqlite3_stmt* stmt) {
  if constexpr (kIoThreadTripwire) report_sqlite_on_io_thread(stmt);
}

}  // namespace korvane::db

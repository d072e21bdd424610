#include "storage/db/io_thread_tripwire.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "rt/runtime/runtime.hpp"

namespace korvane::db {
namespace {

// What the environment asks for, read at each report (a test may set it late): KORVANE_IO_THREAD_TRIPWIRE "report" (stderr) or
// "abort" (stderr, then abort), KORVANE_IO_THREAD_TRIPWIRE_LOG a file the reports are appended
// to. Without either the tripwire stays quiet, so that tests that read the server's stderr
// exactly are not disturbed.
struct TripwireMode {
  bool to_stderr = false;
  bool aborts = false;
  const char* log_path = nullptr;
};

TripwireMode tripwire_mode() {
  TripwireMode read;
  const char* asked = std::getenv("KORVANE_IO_THREAD_TRIPWIRE");
  const std::string_view value = asked != nullptr ? asked : "";
  read.aborts = value == "abort";
  read.to_stderr = read.aborts || value == "report";
  read.log_path = std::getenv("KORVANE_IO_THREAD_TRIPWIRE_LOG");
  return read;
}

void tripwire_write_report(int fd, const std::string& line, void* const* frames, int count) {
  (void)::write(fd, line.data(), line.size());
  backtrace_symbols_fd(frames, count, fd);
}

// Each distinct call stack is reported once a process: a path taken at every request would
// otherwise drown the log it is read from.
bool tripwire_first_report(void* const* frames, int count) {
  static std::mutex guard;
  static std::unordered_set<std::uint64_t> seen;
  std::uint64_t key = 1469598103934665603ULL;
  for (int i = 0; i < count; ++i) {
    key ^= reinterpret_cast<std::uintptr_t>(frames[i]);
    key *= 1099511628211ULL;
  }
  const std::lock_guard lock(guard);
  return seen.insert(key).second;
}

}  // namespace

std::string io_thread_report_words(std::string_view sql, int word_limit) {
  std::string words;
  int taken = 0;
  std::size_t at = 0;
  while (taken < word_limit) {
    at = sql.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(sql.find_first_of(" \t\r\n", at), sql.size());
    if (!words.empty()) words += ' ';
    words.append(sql.substr(at, end - at));
    at = end;
    ++taken;
  }
  return words;
}

void report_sqlite_on_io_thread(sqlite3_stmt* stmt) {
  if (!rt::is_io_thread()) return;
  const TripwireMode mode = tripwire_mode();
  if (!mode.to_stderr && mode.log_path == nullptr) return;
  std::array<void*, 48> frames{};
  const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  if (!tripwire_first_report(frames.data(), count)) return;
  const char* sql = stmt != nullptr ? sqlite3_sql(stmt) : nullptr;
  const std::string line = "KORVANE_IO_THREAD_SQLITE " +
                           io_thread_report_words(sql != nullptr ? sql : "") + "\n";
  if (mode.to_stderr) tripwire_write_report(STDERR_FILENO, line, frames.data(), count);
  if (mode.log_path != nullptr) {
    const int fd = ::open(mode.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      tripwire_write_report(fd, line, frames.data(), count);
      ::close(fd);
    }
  }
  if (mode.aborts) std::abort();
}

}  // namespace korvane::db

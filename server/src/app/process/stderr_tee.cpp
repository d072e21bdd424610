#include "app/process/stderr_tee.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/process/diagnostic_log.hpp"
#include "app/process/os_text.hpp"
#include "rt/runtime/thread_name.hpp"

namespace korvane::lib {
namespace {

constexpr std::size_t kReadBufferBytes = 8192;
// A line that never ends is cut here, so that a writer without line feeds cannot grow the
// tee's buffer without limit.
constexpr std::size_t kLineLimitBytes = 64 * 1024;

struct StderrTee {
  std::thread thread;
  UniqueFd pipe_write;     // fd 2 is a second descriptor of this pipe end while the tee runs
  UniqueFd saved_stderr;   // the inherited standard error
};

// The slot's mutex is held only to read or swap the slot, and by stderr_for_child while it
// duplicates the saved descriptor; never across the join.
std::mutex g_slot_mutex;
std::optional<StderrTee> g_slot;

std::error_code tee_last_error() { return std::error_code(errno, std::system_category()); }

void report_start_failure(const std::error_code& error) {
  write_stderr_line("KORVANE_DIAGNOSTIC_LOG_DEGRADED stage=tee-stderr error=" + os_error_text(error));
}

void copy_piece(int saved_stderr, std::string_view piece) {
  write_line(saved_stderr, piece);
  forward_diagnostic_line(piece);
}

// Reads until every write end is closed; each piece between line feeds is written out as soon
// as its line feed arrives (or once it reaches 64 KiB), and a last piece without one gets it
// added.
void run_stderr_tee(UniqueFd read_end, UniqueFd saved_stderr) {
  rt::name_current_thread("korvane-stderr-tee");
  std::string pending;
  char buffer[kReadBufferBytes];
  while (true) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
      copy_piece(saved_stderr.get(), std::string_view(pending).substr(start, lf - start));
      start = lf + 1;
    }
    pending.erase(0, start);
    while (pending.size() >= kLineLimitBytes) {
      copy_piece(saved_stderr.get(), std::string_view(pending).substr(0, kLineLimitBytes));
      pending.erase(0, kLineLimitBytes);
    }
  }
  if (!pending.empty()) copy_piece(saved_stderr.get(), pending);
}

}  // namespace

void start_stderr_tee() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return report_start_failure(tee_last_error());
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!saved) return report_start_failure(tee_last_error());
  UniqueFd thread_saved(::fcntl(saved.get(), F_DUPFD_CLOEXEC, 3));
  if (!thread_saved) return report_start_failure(tee_last_error());
  std::thread thread;
  try {
    thread = std::thread(run_stderr_tee, std::move(read_end), std::move(thread_saved));
  } catch (const std::system_error& error) {
    return report_start_failure(error.code());
  }
  if (::dup2(write_end.get(), STDERR_FILENO) < 0) {
    const std::error_code error = tee_last_error();
    write_end.reset();  // the thread reads end of input and ends
    thread.join();
    return report_start_failure(error);
  }
  std::lock_guard lock{g_slot_mutex};
  if (g_slot) {
    // A tee started twice: the older one's thread ends by itself once its pipe has no writer.
    g_slot->pipe_write.reset();
    g_slot->thread.detach();
  }
  g_slot.emplace(StderrTee{std::move(thread), std::move(write_end), std::move(saved)});
}

void stop_stderr_tee() {
  std::optional<StderrTee> tee;
  {
    std::lock_guard lock{g_slot_mutex};
    tee.swap(g_slot);
  }
  if (!tee) return;
  // If stderr cannot be given back, there is no stream left to say so on.
  (void)::dup2(tee->saved_stderr.get(), STDERR_FILENO);
  tee->pipe_write.reset();
  if (tee->thread.joinable()) tee->thread.join();
}

ChildStderr stderr_for_child() {
  std::lock_guard lock{g_slot_mutex};
  if (!g_slot) return ChildStderr{};
  UniqueFd copy(::fcntl(g_slot->saved_stderr.get(), F_DUPFD_CLOEXEC, 3));
  if (!copy) return ChildStderr{ChildStderr::Kind::Null, UniqueFd()};
  return ChildStderr{ChildStderr::Kind::Descriptor, std::move(copy)};
}

}  // namespace korvane::lib

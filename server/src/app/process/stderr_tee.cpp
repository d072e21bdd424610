#include "app/process/stderr_tee.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include "app/process/diagnostic_log.hpp"
#include "app/process/os_text.hpp"
#include "base/diagnostic_log/diagnostic_log_channel.hpp"
#include "rt/runtime/thread_name.hpp"

namespace korvane::lib {
namespace {

constexpr std::size_t kReadBufferBytes = 8192;
// A line that never ends is cut here, so that a writer without line feeds cannot grow the
// tee's buffer without limit.
constexpr std::size_t kLineLimitBytes = 64 * 1024;
// How long a stop waits for the inherited standard error to take what is still queued: a reader
// that stopped reading must not hold the process's end for good.
constexpr std::chrono::milliseconds kStopDrainLimit{2000};
// The writer's waits for room are this long, so that it sees a stop in time.
constexpr int kWritablePollMs = 100;
// The most bytes of lines the writer joins into one write.
constexpr std::size_t kWriterBatchBytes = 64 * 1024;
// After a read that did not fill its buffer the tee lets the pipe gather what else is written
// for this long: a line written into a pipe that already holds one wakes nobody, so a busy
// server (a line per login) wakes the tee and the two writers behind it once per gathering
// instead of once per line. The first line after a quiet spell is read at once, and a flood
// that fills the buffer is read on without a pause.
constexpr std::chrono::milliseconds kGatherPause{2};

using dynvale_link::DiagnosticLogReceiver;
using dynvale_link::DiagnosticLogRecord;
using dynvale_link::DiagnosticLogSender;

// Set by the stop: the time past which the writer gives up what it could not write.
struct WriterStop {
  std::atomic<bool> stopping{false};
  std::atomic<std::chrono::steady_clock::rep> give_up_at{0};

  bool past_limit() const {
    return stopping.load() && std::chrono::steady_clock::now().time_since_epoch().count() >= give_up_at.load();
  }
};

struct StderrTee {
  std::thread thread;
  std::thread writer;      // "korvane-stderr-writer": the only writer of the inherited standard error
  std::shared_ptr<WriterStop> writer_stop;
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

// Writes `bytes`, waiting for room in slices so that a stop past its limit ends the wait; how many
// were written: fewer than all when a write failed or the stop gave up. A pipe with room takes up
// to PIPE_BUF bytes at once, so no single write waits for a reader that stopped.
std::size_t write_while_not_stopped(int fd, std::string_view bytes, const WriterStop& stop) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd target{fd, POLLOUT, 0};
    const int ready = ::poll(&target, 1, kWritablePollMs);
    if (ready < 0 && errno != EINTR) return done;
    if (ready <= 0) {
      if (stop.past_limit()) return done;
      continue;
    }
    if ((target.revents & (POLLERR | POLLNVAL)) != 0) return done;
    const ssize_t written = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, PIPE_BUF));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return done;
    done += static_cast<std::size_t>(written);
  }
  return done;
}

struct LinesWritten {
  std::size_t lines = 0;  // written whole, from the first on
  bool mid_line = false;  // the next one was begun: a line feed is owed before anything else
};

// Writes the lines, each with its line feed, in writes of whole lines of at most PIPE_BUF bytes
// together, a longer line alone: a pipe takes such a write all at once, so nothing another
// process writes into the same pipe lands inside a line, and a writer that gives up leaves no line
// half written (but a line longer than PIPE_BUF). A write and a wake-up a line would cost the
// writer more than the lines: a busy server's lines (one a login) come in bursts.
LinesWritten write_whole_lines(int fd, const std::vector<DiagnosticLogRecord>& records, const WriterStop& stop) {
  LinesWritten written;
  std::string chunk;
  std::size_t lines_in_chunk = 0;
  const auto write_chunk = [&] {
    const std::size_t done = write_while_not_stopped(fd, chunk, stop);
    if (done < chunk.size()) {
      written.mid_line = done > 0;
      return false;
    }
    written.lines += lines_in_chunk;
    chunk.clear();
    lines_in_chunk = 0;
    return true;
  };
  for (const auto& record : records) {
    if (!chunk.empty() && chunk.size() + record.line.size() + 1 > PIPE_BUF && !write_chunk()) return written;
    chunk += record.line;
    chunk += '\n';
    ++lines_in_chunk;
  }
  if (!chunk.empty()) (void)write_chunk();
  return written;
}

bool writable_now(int fd) {
  pollfd target{fd, POLLOUT, 0};
  return ::poll(&target, 1, 0) > 0 && (target.revents & POLLOUT) != 0;
}

// Tells, once the stop has given up on the rest, how many lines were lost. A pipe nobody reads is
// full by then: it is made larger (the kernel grows it by a power of two of pages) to take this
// one line, which whoever reads the pipe later finds after the last line written whole.
void tell_lost_at_stop(int fd, std::uint64_t lost, bool mid_line) {
  if (lost == 0) return;
  const std::string text = (mid_line ? "\n" : "") + dynvale_link::dropped_lines_text(lost, "stderr") + "\n";
  if (!writable_now(fd)) {
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size <= 0 || ::fcntl(fd, F_SETPIPE_SZ, size + 1) < 0 || !writable_now(fd)) return;
  }
  (void)!::write(fd, text.data(), text.size());
}

// The writer thread: copies the queued lines to the inherited standard error, all that are queued
// (up to kWriterBatchBytes) at a time. Lines it could not write, and those the tee could not queue
// (the queue full while that error took nothing), are counted, and the count is written as one
// line once the lines after them were written whole: when the reader reads again. The stop gives
// up on what is left after its limit; the count then includes that and is written at once.
void run_stderr_writer(UniqueFd saved_stderr, DiagnosticLogReceiver receiver, std::shared_ptr<WriterStop> stop) {
  rt::name_current_thread("korvane-stderr-writer");
  const int fd = saved_stderr.get();
  std::uint64_t lost = 0;  // not yet told
  while (true) {
    const auto records = receiver.receive_queued(kWriterBatchBytes);
    if (records.empty()) break;
    const LinesWritten written = write_whole_lines(fd, records, *stop);
    lost += records.size() - written.lines;
    if (written.lines < records.size()) {
      if (!stop->past_limit()) continue;  // a failed write: the count goes after the next lines
      return tell_lost_at_stop(fd, lost + receiver.discard_queued(), written.mid_line);
    }
    lost += receiver.take_dropped_count();
    if (lost == 0) continue;
    const std::string count = dynvale_link::dropped_lines_text(lost, "stderr") + "\n";
    if (write_while_not_stopped(fd, count, *stop) == count.size()) lost = 0;
  }
  tell_lost_at_stop(fd, lost + receiver.take_dropped_count(), false);
}

void copy_piece(const DiagnosticLogSender& to_stderr, std::string_view piece) {
  (void)to_stderr.send(DiagnosticLogRecord{0, std::string(piece)});
  forward_diagnostic_line(piece);
}

// A line longer than the limit goes as pieces of the limit, whichever read brought its line feed:
// the pieces do not depend on how the writes were split.
void copy_line(const DiagnosticLogSender& to_stderr, std::string_view line) {
  while (line.size() > kLineLimitBytes) {
    copy_piece(to_stderr, line.substr(0, kLineLimitBytes));
    line.remove_prefix(kLineLimitBytes);
  }
  copy_piece(to_stderr, line);
}

// Reads until every write end is closed; each piece between line feeds is handed on as soon as
// its line feed is read (or once it is past 64 KiB, in pieces of 64 KiB), and a last piece without
// one gets it added.
// Handing on never waits, so a reader of the inherited standard error that stopped never holds
// up the threads that write to fd 2.
void run_stderr_tee(UniqueFd read_end, DiagnosticLogSender to_stderr) {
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
      copy_line(to_stderr, std::string_view(pending).substr(start, lf - start));
      start = lf + 1;
    }
    pending.erase(0, start);
    // A line of exactly the limit may still end with the next read.
    while (pending.size() > kLineLimitBytes) {
      copy_piece(to_stderr, std::string_view(pending).substr(0, kLineLimitBytes));
      pending.erase(0, kLineLimitBytes);
    }
    if (static_cast<std::size_t>(n) < sizeof buffer) std::this_thread::sleep_for(kGatherPause);
  }
  if (!pending.empty()) copy_piece(to_stderr, pending);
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
  auto [to_stderr, from_tee] = dynvale_link::make_diagnostic_log_channel();
  auto writer_stop = std::make_shared<WriterStop>();
  std::thread writer;
  std::thread thread;
  try {
    writer = std::thread(run_stderr_writer, std::move(thread_saved), std::move(from_tee), writer_stop);
  } catch (const std::system_error& error) {
    return report_start_failure(error.code());
  }
  try {
    thread = std::thread(run_stderr_tee, std::move(read_end), std::move(to_stderr));
  } catch (const std::system_error& error) {
    // The writer sees its channel's end (the sender went with the failed start) and ends.
    writer.join();
    return report_start_failure(error.code());
  }
  if (::dup2(write_end.get(), STDERR_FILENO) < 0) {
    const std::error_code error = tee_last_error();
    write_end.reset();  // the thread reads end of input and ends, and the writer after it
    thread.join();
    writer.join();
    return report_start_failure(error);
  }
  std::lock_guard lock{g_slot_mutex};
  if (g_slot) {
    // A tee started twice: the older one's thread ends by itself once its pipe has no writer.
    g_slot->pipe_write.reset();
    g_slot->thread.detach();
    g_slot->writer.detach();
  }
  g_slot.emplace(StderrTee{std::move(thread), std::move(writer), std::move(writer_stop), std::move(write_end),
                           std::move(saved)});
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
  // Everything written so far is queued; the writer gets a bounded time to copy it.
  tee->writer_stop->give_up_at.store((std::chrono::steady_clock::now() + kStopDrainLimit).time_since_epoch().count());
  tee->writer_stop->stopping.store(true);
  if (tee->writer.joinable()) tee->writer.join();
}

ChildStderr stderr_for_child() {
  std::lock_guard lock{g_slot_mutex};
  if (!g_slot) return ChildStderr{};
  UniqueFd copy(::fcntl(g_slot->saved_stderr.get(), F_DUPFD_CLOEXEC, 3));
  if (!copy) return ChildStderr{ChildStderr::Kind::Null, UniqueFd()};
  return ChildStderr{ChildStderr::Kind::Descriptor, std::move(copy)};
}

}  // namespace korvane::lib

#include "state/observability/operation_log/operation_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "rt/runtime/thread_priority.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/branch.hpp"
#include "state/observability/operation_log/operation_event.hpp"

namespace korvane::operation_log {
namespace {

constexpr std::size_t kWriteBuffer = 8192;
// The most bytes of waiting lines taken into one write.
constexpr std::size_t kBatchBytes = 65536;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Hands every byte to the system; false on the first failure (the rest stays in `bytes`).
bool write_all(int fd, std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      bytes.erase(0, done);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  bytes.clear();
  return true;
}

// Appends the whole of `from` to the end of `to`.
std::expected<void, std::error_code> append_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(last_error());
  const int out = open_for_append(to);
  if (out < 0) {
    const auto error = last_error();
    ::close(in);
    return std::unexpected(error);
  }
  std::expected<void, std::error_code> result;
  std::string chunk(65536, '\0');
  for (;;) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(last_error());
      break;
    }
    if (got == 0) break;
    std::string part(chunk.data(), static_cast<std::size_t>(got));
    if (!write_all(out, part)) {
      result = std::unexpected(last_error());
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && result) result = std::unexpected(last_error());
  return result;
}

// The writer thread's own state: the open file (-1 when absent) and the day it belongs to.
class FileWriter {
 public:
  FileWriter(int fd, std::filesystem::path directory, std::shared_ptr<FileWriterHealth> health)
      : fd_(fd), directory_(std::move(directory)), path_(directory_ / kOperationFileName), health_(std::move(health)) {
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && info.st_size > 0) {
      day_ = utc_day_of(info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec));
    }
  }
  ~FileWriter() { close_file(); }

  // Takes one line in after the lines still to be written; a new day first writes those out to
  // the day they belong to and archives that day's file.
  void add(const OperationLogLine& line) {
    // A UTC day is a whole count of 86,400 seconds from the epoch: the day's text is formatted
    // only when a line's day number differs from the last one's.
    constexpr std::int64_t kSecondsPerDay = 86400;
    const bool same_day = day_number_ && line.time_seconds >= 0 && line.time_seconds / kSecondsPerDay == *day_number_;
    if (!same_day) {
      auto day = utc_day_of(line.time_seconds, line.time_nanoseconds);
      if (day_ && day != day_) rotate();
      day_ = std::move(day);
      day_number_.reset();
      if (day_) day_number_ = line.time_seconds / kSecondsPerDay;
    }
    if (fd_ < 0) {
      fail();
      return;
    }
    buffer_.append(*line.line);
    buffer_.push_back('\n');
    ++pending_lines_;
  }

  std::size_t pending_bytes() const { return buffer_.size(); }

  // Hands the lines taken in to the file in one write.
  void flush() {
    if (fd_ < 0 || buffer_.empty()) return;
    if (!write_pending()) {
      fail();
      // Bytes the file did not take wait for the next write, up to one buffer's worth.
      if (buffer_.size() > kWriteBuffer) drop_pending();
    }
  }

  void finish() {
    flush();
    close_file();
  }

 private:
  void fail() {
    health_->degraded.store(true);
    health_->write_failures.fetch_add(1);
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // False when the file did not take every byte; what it did not take stays.
  bool write_pending() {
    if (!write_all(fd_, buffer_)) return false;
    health_->lines_written.fetch_add(pending_lines_);
    pending_lines_ = 0;
    return true;
  }

  void drop_pending() {
    buffer_.clear();
    pending_lines_ = 0;
  }

  void rotate() {
    if (fd_ >= 0) {
      const bool flushed = buffer_.empty() || write_pending();
      close_file();
      if (!flushed) {
        fail();
        drop_pending();
      } else if (!move_to_archive(path_, archive_path(directory_, *day_))) {
        fail();
      }
    }
    fd_ = open_for_append(path_);
  }

  int fd_;
  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::shared_ptr<FileWriterHealth> health_;
  std::optional<std::string> day_;
  std::optional<std::int64_t> day_number_;  // of the last line taken in, when its day was known
  std::string buffer_;
  std::uint64_t pending_lines_ = 0;
};

// What wakes the writer's thread: a line, a store request, or either queue closing. Both queues
// are polled with the thread's one waker, so a recording that offers its line to both wakes the
// thread once; a queue that has a value or has closed gives it to the poll.
class LogQueuesReady {
 public:
  using Output = std::monostate;

  LogQueuesReady(rt::mpsc::Receiver<OperationLogLine>* lines, rt::mpsc::Receiver<StoreRequest>* requests) {
    if (lines) lines_.emplace(lines->recv_branch());
    if (requests) requests_.emplace(requests->recv_branch());
  }

  std::optional<Output> poll(rt::detail::PollContext& cx) {
    if (lines_ && !line) {
      if (auto got = lines_->poll(cx)) line = std::move(*got);
    }
    if (requests_ && !request) {
      if (auto got = requests_->poll(cx)) request = std::move(*got);
    }
    if (line || request) return Output{};
    return std::nullopt;
  }

  // What the poll took from each queue: a value, or none once that queue is closed and drained.
  std::optional<std::optional<OperationLogLine>> line;
  std::optional<std::optional<StoreRequest>> request;

 private:
  std::optional<rt::mpsc::Receiver<OperationLogLine>::RecvBranch> lines_;
  std::optional<rt::mpsc::Receiver<StoreRequest>::RecvBranch> requests_;
};

// The most batches of lines one turn writes: a turn ends, and the other thread may take the
// next, even while the appenders add lines faster than they go out.
constexpr std::size_t kTurnBatches = 4;

// The lines already waiting go out with the one that woke the thread, in writes of up to
// kBatchBytes: no line waits for later ones, and a busy log costs one system call per batch, not
// per line. After kTurnBatches writes the rest waits for the next turn (`more`); `open` is false
// once the queue is closed and everything in it written.
struct QueuedLines {
  bool open = true;
  bool more = false;
};
QueuedLines write_queued_lines(FileWriter& writer, rt::mpsc::Receiver<OperationLogLine>& lines) {
  for (std::size_t batch = 0; batch < kTurnBatches; ++batch) {
    std::optional<rt::TryRecvError> stopped;
    while (writer.pending_bytes() < kBatchBytes) {
      auto more = lines.try_recv();
      if (!more) {
        stopped = more.error();
        break;
      }
      writer.add(*more);
    }
    writer.flush();
    if (stopped) return QueuedLines{*stopped == rt::TryRecvError::Empty, false};
  }
  return QueuedLines{true, true};
}

// The most store requests taken in one turn: a store slower than the appends (a row costs more
// than a line) must not keep the file's bounded queue waiting until it overflows, nor the other
// thread waiting long for its turn.
constexpr std::size_t kStoreTurnRequests = 256;

// The work of the log's two threads, taken in turns under `mutex`: the queues, the file and the
// store, and whether each is still open. The thread holding the mutex is the only one touching
// them, so the lines reach the file and the store in the order they were queued.
struct LogTurns {
  std::mutex mutex;
  FileWriter& writer;
  rt::mpsc::Receiver<OperationLogLine>& lines;
  std::optional<StoreWork>& store;
  bool file_open = true;

  bool open() const { return file_open || store.has_value(); }
};

// The request for the catch-up thread: asked once (until it has emptied both queues); `ended`
// once the log's thread has stopped.
struct CatchUp {
  std::atomic<bool> wanted{false};
  std::atomic<bool> ended{false};

  void ask() {
    if (!wanted.exchange(true)) wanted.notify_one();
  }
};

// One turn: the line the wait took (if any) and the file's waiting lines, then the request the
// wait took and a turn of the store's requests. True when either queue still has work waiting.
bool take_log_turn(LogTurns& turns, std::optional<std::optional<OperationLogLine>> line,
                   std::optional<std::optional<StoreRequest>> request) {
  bool busy = false;
  if (turns.file_open) {
    if (line && !*line) {
      turns.file_open = false;
    } else {
      if (line) turns.writer.add(**line);
      const QueuedLines written = write_queued_lines(turns.writer, turns.lines);
      turns.file_open = written.open;
      busy = written.more;
    }
    if (!turns.file_open) turns.writer.finish();
  }
  if (!turns.store) return busy;
  try {
    bool going = true;
    if (request) going = *request && turns.store->handle(std::move(**request));
    if (going) {
      const StoreWork::Turn turn = turns.store->take_turn(kStoreTurnRequests);
      going = turn != StoreWork::Turn::Ended;
      busy = busy || turn == StoreWork::Turn::Busy;
    }
    if (!going) turns.store.reset();  // closes its queue and signals its end
  } catch (...) {
    turns.store->mark_ended_abnormally();
    turns.store.reset();
  }
  return busy;
}

// The log's own thread, at a lowered priority: it waits on both queues with one waker (holding
// the turns, so that no other thread takes a line after the one the wait took), takes a turn,
// and pauses for kGatherPause (operation_store.hpp), in which recordings queue without waking
// it. A turn that leaves work waiting means the appenders outpace this thread (it waits for a
// processor on a busy machine): the catch-up thread is asked to take the turns until both queues
// are empty. Ends once the file's queue and the store (when it runs here) have both ended.
void run_log_thread(LogTurns& turns, CatchUp* catch_up) {
  for (;;) {
    bool busy = false;
    {
      std::lock_guard hold{turns.mutex};
      if (!turns.open()) return;
      std::optional<std::optional<OperationLogLine>> line;
      std::optional<std::optional<StoreRequest>> request;
      {
        // Its branches point into the queues: gone before the store's end can free its queue.
        LogQueuesReady ready{turns.file_open ? &turns.lines : nullptr, turns.store ? &turns.store->requests() : nullptr};
        (void)rt::detail::wait_blocking_for(ready, std::nullopt);
        line = std::move(ready.line);
        request = std::move(ready.request);
      }
      busy = take_log_turn(turns, std::move(line), std::move(request));
      if (!turns.open()) return;
    }
    if (busy && catch_up) catch_up->ask();
    if (!busy || catch_up) std::this_thread::sleep_for(kGatherPause);
  }
}

// The catch-up thread, at the normal priority: once asked, it takes turns until both queues are
// empty, then waits to be asked again. Ends once the log's thread has.
void run_catch_up_thread(LogTurns& turns, CatchUp& catch_up) {
  for (;;) {
    catch_up.wanted.wait(false);
    if (catch_up.ended.load()) return;
    std::lock_guard hold{turns.mutex};
    while (turns.open() && take_log_turn(turns, std::nullopt, std::nullopt)) {
    }
    catch_up.wanted.store(false);
  }
}

// Both threads over the work; the catch-up thread is started by the log's thread, before it
// lowers its own priority, and ends with it. Without the catch-up (its thread could not start)
// the log's thread keeps the normal priority and takes every turn itself.
void run_log_threads(FileWriter& writer, rt::mpsc::Receiver<OperationLogLine>& lines, std::optional<StoreWork>& store) {
  LogTurns turns{.writer = writer, .lines = lines, .store = store};
  CatchUp catch_up;
  std::optional<rt::NamedThread> helper;
  try {
    helper.emplace(rt::spawn_named_thread(std::string(kOperationCatchUpThreadName),
                                          [&turns, &catch_up] { run_catch_up_thread(turns, catch_up); }));
  } catch (const std::system_error&) {
  }
  if (helper) (void)rt::lower_current_thread_priority(kLogThreadNiceSteps);
  run_log_thread(turns, helper ? &catch_up : nullptr);
  catch_up.ended.store(true);
  catch_up.wanted.store(true);
  catch_up.wanted.notify_all();
}

}  // namespace

std::optional<std::string> utc_day_of(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds < 0) return std::nullopt;
  auto millis = millis_of(seconds, nanoseconds);
  if (!millis) return std::nullopt;
  auto text = format_utc_millis(*millis);
  if (!text) return std::nullopt;
  return text->substr(0, 10);
}

std::filesystem::path archive_path(const std::filesystem::path& directory, std::string_view day) {
  std::string name = "operations-";
  name.append(day);
  name.append(".jsonl");
  return directory / name;
}

std::expected<void, std::error_code> move_to_archive(const std::filesystem::path& current,
                                                     const std::filesystem::path& archive) {
  if (::renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a hard link fails the same way on a taken name.
    if (::link(current.c_str(), archive.c_str()) == 0) {
      if (::unlink(current.c_str()) != 0) return std::unexpected(last_error());
      return {};
    }
  }
  if (errno != EEXIST) return std::unexpected(last_error());
  // The day's archive exists (the clock went back, or an earlier rename failed): keep both.
  if (auto appended = append_file(current, archive); !appended) return appended;
  if (::unlink(current.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<rt::NamedThread, FileWriterStartError> start_operation_file_writer(
    rt::mpsc::Receiver<OperationLogLine> lines, const std::filesystem::path& directory,
    std::shared_ptr<FileWriterHealth> health, std::optional<StoreWork> store) {
  auto [ready, readiness] = rt::oneshot::channel<std::error_code>();
  auto body = [lines = std::move(lines), directory, health = std::move(health), ready = std::move(ready),
               store = std::move(store)]() mutable {
    const int fd = open_for_append(directory / kOperationFileName);
    if (fd < 0) {
      (void)std::move(ready).send(last_error());
      return;
    }
    (void)std::move(ready).send(std::error_code{});
    FileWriter writer(fd, directory, std::move(health));
    run_log_threads(writer, lines, store);
  };
  std::optional<rt::NamedThread> thread;
  try {
    thread.emplace(rt::spawn_named_thread(std::string(kOperationFileThreadName), std::move(body)));
  } catch (const std::system_error& error) {
    return std::unexpected(FileWriterStartError{FileWriterStartError::Kind::ThreadStart, error.code()});
  }
  auto answer = readiness.blocking_recv_for(std::chrono::hours(24 * 365));
  if (!answer) {
    thread->join();
    return std::unexpected(FileWriterStartError{FileWriterStartError::Kind::StoppedBeforeReadiness, {}});
  }
  if (*answer) {
    thread->join();
    return std::unexpected(FileWriterStartError{FileWriterStartError::Kind::FileUnavailable, *answer});
  }
  return std::move(*thread);
}

}  // namespace korvane::operation_log

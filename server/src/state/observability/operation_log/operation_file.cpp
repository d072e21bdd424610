#include "state/observability/operation_log/operation_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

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

// The lines already waiting go out with the one that woke the thread, in writes of up to
// kBatchBytes: no line waits for later ones, and a busy log costs one system call per batch, not
// per line. False once the queue is closed and everything in it written.
bool write_queued_lines(FileWriter& writer, rt::mpsc::Receiver<OperationLogLine>& lines) {
  for (;;) {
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
    if (stopped) return *stopped == rt::TryRecvError::Empty;
  }
}

// The most store requests taken between two visits to the file's queue: a store slower than the
// appends (a row costs more than a line) must not keep the file's bounded queue waiting until it
// overflows.
constexpr std::size_t kStoreTurnRequests = 1024;

// The thread's loop: the file's lines first at every wake-up, then a turn of the store's
// requests, then, unless the store still has requests waiting, a pause of kGatherPause
// (operation_store.hpp) in which recordings queue without waking it. Ends once the file's queue
// and the store (when it runs here) have both ended.
void run_log_thread(FileWriter& writer, rt::mpsc::Receiver<OperationLogLine>& lines, std::optional<StoreWork>& store) {
  bool file_open = true;
  while (file_open || store) {
    std::optional<std::optional<OperationLogLine>> line;
    std::optional<std::optional<StoreRequest>> request;
    {
      // Its branches point into the queues: gone before the store's end can free its queue.
      LogQueuesReady ready{file_open ? &lines : nullptr, store ? &store->requests() : nullptr};
      (void)rt::detail::wait_blocking_for(ready, std::nullopt);
      line = std::move(ready.line);
      request = std::move(ready.request);
    }
    if (file_open) {
      if (line && !*line) {
        file_open = false;
      } else {
        if (line) writer.add(**line);
        file_open = write_queued_lines(writer, lines);
      }
      if (!file_open) writer.finish();
    }
    if (!store) continue;
    bool busy = false;
    try {
      bool going = true;
      if (request) going = *request && store->handle(std::move(**request));
      if (going) {
        const StoreWork::Turn turn = store->take_turn(kStoreTurnRequests);
        going = turn != StoreWork::Turn::Ended;
        busy = turn == StoreWork::Turn::Busy;
      }
      if (!going) store.reset();  // closes its queue and signals its end
    } catch (...) {
      store->mark_ended_abnormally();
      store.reset();
    }
    if (!busy && (file_open || store)) std::this_thread::sleep_for(kGatherPause);
  }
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
    run_log_thread(writer, lines, store);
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

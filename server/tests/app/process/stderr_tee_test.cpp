#include "app/process/stderr_tee.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/process/child_process.hpp"
#include "app/process/diagnostic_log.hpp"
#include "base/os_datetime/local_time.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points one standard descriptor at a scratch file for the life of the object.
class RedirectedFd {
 public:
  RedirectedFd(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {
    saved_ = ::dup(fd_);
    const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, fd_);
    ::close(target);
  }
  ~RedirectedFd() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  std::string text() const { return read_file(file_); }

 private:
  int fd_;
  std::filesystem::path file_;
  int saved_ = -1;
};

void write_raw(std::string_view bytes) { ASSERT_EQ(::write(STDERR_FILENO, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(StderrTee, CopiesEveryLineUnchangedAndAddsTheLastLineFeed) {
  ScratchDir scratch;
  RedirectedFd err(STDERR_FILENO, scratch / "stderr");
  EXPECT_EQ(stderr_for_child().kind, ChildStderr::Kind::Inherit);
  start_stderr_tee();
  write_raw("first\n  KORVANE_X y \n\xff raw\nlast without a line feed");
  const ChildStderr child = stderr_for_child();
  EXPECT_EQ(child.kind, ChildStderr::Kind::Descriptor);
  EXPECT_GE(child.fd.get(), 3);
  EXPECT_NE(::fcntl(child.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  stop_stderr_tee();
  stop_stderr_tee();
  err.restore();
  EXPECT_EQ(err.text(), "first\n  KORVANE_X y \n\xff raw\nlast without a line feed\n");
}

// However the writes split the line, and whichever read brings its line feed, it is cut at 64 KiB.
TEST(StderrTee, ALineWithoutEndIsCutAt64KiB) {
  // The first line moves the long one off the reads' boundaries.
  const std::string written = "ab\n" + std::string(64 * 1024 + 10, 'x') + "\nnext\n";
  for (const std::size_t chunk : {std::size_t{4096}, std::size_t{3000}, std::size_t{64 * 1024 + 4}, written.size()}) {
    ScratchDir scratch;
    RedirectedFd err(STDERR_FILENO, scratch / "stderr");
    start_stderr_tee();
    for (std::size_t at = 0; at < written.size(); at += chunk) write_raw(std::string_view(written).substr(at, chunk));
    stop_stderr_tee();
    err.restore();
    EXPECT_EQ(err.text(), "ab\n" + std::string(64 * 1024, 'x') + "\n" + std::string(10, 'x') + "\nnext\n")
        << "written in pieces of " << chunk;
  }
}

TEST(StderrTee, AChildDoesNotHoldTheTeeOpen) {
  ScratchDir scratch;
  RedirectedFd err(STDERR_FILENO, scratch / "stderr");
  start_stderr_tee();
  const std::vector<std::string> argv{"sleep", "5"};
  const auto child = start_child_process(argv);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  const auto start = std::chrono::steady_clock::now();
  stop_stderr_tee();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::kill(*child, SIGKILL);
  wait_child(*child);
}

// The inherited standard error is a pipe whose reader stops reading: writers of fd 2 go on, the
// lines past the queue's bound are counted, and once the reader reads again the count is written.
TEST(StderrTee, AStalledReaderHoldsUpNoWriterAndLearnsHowManyLinesWereLost) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  start_stderr_tee();
  // 40,000 lines of 200 bytes: far past the pipe's 64 KiB and the writer's queue.
  auto writes = std::async(std::launch::async, [] {
    const std::string line = std::string(199, 'w') + "\n";
    for (int i = 0; i < 40'000; ++i) {
      if (::write(STDERR_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    }
    return ::write(STDERR_FILENO, "after\n", 6) == 6;
  });
  ASSERT_EQ(writes.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a write to fd 2 stalled";
  EXPECT_TRUE(writes.get());
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find("after\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{reader.get(), POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  // A count follows the next line written after a drop, so one may come after "after" too: the
  // stop lets the writer finish, then the pipe is read to its end.
  stop_stderr_tee();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  while (true) {
    pollfd readable{reader.get(), POLLIN, 0};
    if (::poll(&readable, 1, 0) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string marker = "KORVANE_DIAGNOSTIC_LINES_DROPPED count=";
  std::size_t count = 0;
  int count_lines = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    count += std::stoul(text.substr(at + marker.size()));
    ++count_lines;
  }
  ASSERT_GT(count_lines, 0) << text.size();
  const auto written = static_cast<std::size_t>(std::count(text.begin(), text.end(), 'w') / 199);
  EXPECT_EQ(written + count, 40'000u);
  EXPECT_GT(count, 0u);
}

TEST(StderrTee, AStopEndsWithinItsBoundWhenNobodyReads) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  start_stderr_tee();
  const std::string line = std::string(1023, 's') + "\n";
  for (int i = 0; i < 200; ++i) write_raw(line);
  const auto start = std::chrono::steady_clock::now();
  stop_stderr_tee();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

// Everything still to be read from the pipe until its last writer is gone, within a bound.
std::string read_to_end(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fd 2 is the write end of a new pipe until the object goes (the test holds the read end).
class PipedStderr {
 public:
  PipedStderr() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    reader = UniqueFd(ends[0]);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  ~PipedStderr() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  UniqueFd reader;

 private:
  int saved_ = -1;
};

// The inherited standard error is a pipe that nobody reads until the process is gone: the stop
// gives up on what the pipe cannot take, and the reader still learns how many lines that was, in
// a line after the last one written whole.
TEST(StderrTee, AStopThatGivesUpTellsHowManyLinesItLeft) {
  PipedStderr piped;
  start_stderr_tee();
  constexpr int kLines = 1000;  // 100 KB, past the pipe's 64 KiB
  const std::string line = std::string(99, 'v') + "\n";
  for (int i = 0; i < kLines; ++i) write_raw(line);
  stop_stderr_tee();
  piped.restore();
  const std::string text = read_to_end(piped.reader.get(), std::chrono::seconds(10));
  ASSERT_TRUE(text.ends_with("\n")) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
  std::size_t whole = 0;
  std::size_t counted = 0;
  int count_lines = 0;
  for (const std::string& got : lines_of(text)) {
    constexpr std::string_view kCount = "KORVANE_DIAGNOSTIC_LINES_DROPPED count=";
    if (got.starts_with(kCount)) {
      EXPECT_EQ(got, std::string(kCount) + std::to_string(std::stoul(got.substr(kCount.size()))) + " where=stderr");
      counted += std::stoul(got.substr(kCount.size()));
      ++count_lines;
      continue;
    }
    ASSERT_EQ(got, std::string(99, 'v')) << "line " << whole;
    ++whole;
  }
  EXPECT_EQ(count_lines, 1);
  EXPECT_GT(counted, 0u);
  EXPECT_EQ(whole + counted, static_cast<std::size_t>(kLines));
}

// Another writer of the same pipe (the process's standard output sent there too) writes between
// the tee's writes, never inside one of its lines.
TEST(StderrTee, AnotherWriterOfThePipeNeverLandsInsideALine) {
  PipedStderr piped;
  const int other = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(other, 3);
  start_stderr_tee();
  auto reading = std::async(std::launch::async, [&] { return read_to_end(piped.reader.get(), std::chrono::seconds(60)); });
  constexpr int kLines = 1000;  // 3 MB: within the tee's queue, so none is dropped however slow the read
  std::thread beside([other] {
    const std::string line = std::string(50, 'b') + "\n";
    for (int i = 0; i < kLines; ++i) (void)!::write(other, line.data(), line.size());
  });
  const std::string line = std::string(3000, 'a') + "\n";
  for (int i = 0; i < kLines; ++i) write_raw(line);
  beside.join();
  ::close(other);
  stop_stderr_tee();
  piped.restore();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  int tee_lines = 0;
  int other_lines = 0;
  for (const std::string& got : lines_of(reading.get())) {
    if (got == std::string(3000, 'a')) {
      ++tee_lines;
    } else {
      ASSERT_EQ(got, std::string(50, 'b')) << "a torn line of " << got.size() << " bytes";
      ++other_lines;
    }
  }
  EXPECT_EQ(tee_lines, kLines);
  EXPECT_EQ(other_lines, kLines);
}

TEST(ChildProcess, GetsOnlyTheStandardDescriptorsAndWritesToTheInheritedStandardError) {
  ScratchDir scratch;
  RedirectedFd err(STDERR_FILENO, scratch / "stderr");
  RedirectedFd out(STDOUT_FILENO, scratch / "stdout");
  start_stderr_tee();
  const int leaked = ::open("/dev/null", O_RDONLY);  // opened without close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  const std::vector<std::string> listing{"ls", "/proc/self/fd"};
  const auto child = start_child_process(listing);
  ::close(leaked);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  const int status = wait_child(*child);
  const std::vector<std::string> failing{"ls", "/nonexistent-korvane-entry"};
  const auto complaining = start_child_process(failing);
  ASSERT_TRUE(complaining.has_value());
  wait_child(*complaining);
  stop_stderr_tee();
  out.restore();
  err.restore();
  EXPECT_TRUE(WIFEXITED(status));
  // ls itself holds the listed directory open as its fourth descriptor.
  EXPECT_EQ(out.text(), "0\n1\n2\n3\n");
  EXPECT_NE(err.text().find("nonexistent-korvane-entry"), std::string::npos);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  const std::vector<std::string> argv{"/nonexistent-korvane-program"};
  const auto child = start_child_process(argv);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().value(), ENOENT);
}

// The diagnostic files in a directory, read together.
std::string diagnostic_files_text(const std::filesystem::path& logs) {
  std::string logged;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(logs, ignored)) {
    EXPECT_TRUE(is_diagnostic_log_file_name(entry.path().filename().native())) << entry.path();
    logged += read_file(entry.path());
  }
  return logged;
}

// The directory's diagnostic text once it holds `needle`, within a bound.
std::string diagnostic_text_once(const std::filesystem::path& logs, std::string_view needle) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string logged = diagnostic_files_text(logs);
  while (logged.find(needle) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logged = diagnostic_files_text(logs);
  }
  return logged;
}

TEST(DiagnosticLog, TheTeeForwardsDiagnosticLinesWhileTheLogIsOpen) {
  ScratchDir scratch;
  const auto logs = scratch / "logs";
  {
    RedirectedFd err(STDERR_FILENO, scratch / "stderr");
    auto refused = start_diagnostic_log(logs, [] { return std::unexpected(std::string("settings unreadable")); });
    err.restore();
    EXPECT_EQ(err.text(), "KORVANE_DIAGNOSTIC_LOG_DEGRADED stage=load-settings error=settings unreadable\n");
    EXPECT_EQ(diagnostic_log_expires_at(), 0u);
  }
  const auto expires = static_cast<std::uint64_t>(os_datetime::unix_time_now_seconds()) + 3600;
  const auto run = start_diagnostic_log(logs, [expires] { return std::optional<std::uint64_t>(expires); });
  EXPECT_TRUE(run.started());
  EXPECT_EQ(diagnostic_log_expires_at(), expires);

  RedirectedFd err(STDERR_FILENO, scratch / "stderr2");
  start_stderr_tee();
  write_raw("  KORVANE_TEST_LINE a=1 \nOPENNAP_X b=2\nKORVANE\nKORVANE_BYTES \xff end\n");
  stop_stderr_tee();
  set_diagnostic_log_expires_at(0);
  err.restore();

  const std::string logged = diagnostic_text_once(logs, "KORVANE_BYTES");
  EXPECT_NE(logged.find(" KORVANE_TEST_LINE a=1\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" KORVANE_BYTES \xef\xbf\xbd end\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("OPENNAP_X"), std::string::npos);
  EXPECT_EQ(logged.find(" KORVANE\n"), std::string::npos);
}

// One process may serve several data roots in turn (the in-process tests do): each run's lines
// go to its own directory, and none once its run has ended.
TEST(DiagnosticLog, EachServeRunWritesIntoItsOwnDirectoryUntilItEnds) {
  ScratchDir scratch;
  const auto first_logs = scratch / "first";
  const auto second_logs = scratch / "second";
  const auto expires = static_cast<std::uint64_t>(os_datetime::unix_time_now_seconds()) + 3600;
  const auto open = [expires] { return std::optional<std::uint64_t>(expires); };
  const auto now = static_cast<std::uint64_t>(os_datetime::unix_time_now_seconds());
  {
    auto first = start_diagnostic_log(first_logs, open);
    submit_diagnostic_log_line(now, "KORVANE_FIRST_RUN");
    {
      auto second = start_diagnostic_log(second_logs, open);
      submit_diagnostic_log_line(now, "KORVANE_SECOND_RUN");
      EXPECT_NE(diagnostic_text_once(second_logs, "KORVANE_SECOND_RUN").find("KORVANE_SECOND_RUN"), std::string::npos);
    }
    // The second run has ended; the first, taken over, does not come back.
    submit_diagnostic_log_line(now, "KORVANE_BETWEEN_RUNS");
  }
  submit_diagnostic_log_line(now, "KORVANE_AFTER_RUNS");
  set_diagnostic_log_expires_at(0);
  const std::string first_text = diagnostic_text_once(first_logs, "KORVANE_FIRST_RUN");
  EXPECT_NE(first_text.find("KORVANE_FIRST_RUN"), std::string::npos) << first_text;
  EXPECT_EQ(first_text.find("KORVANE_SECOND_RUN"), std::string::npos) << first_text;
  const std::string all = first_text + diagnostic_files_text(second_logs);
  EXPECT_EQ(all.find("KORVANE_BETWEEN_RUNS"), std::string::npos) << all;
  EXPECT_EQ(all.find("KORVANE_AFTER_RUNS"), std::string::npos) << all;
}

TEST(DiagnosticLog, ForwardingRules) {
  struct Case {
    std::string_view piece;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"KORVANE_A x=1", "KORVANE_A x=1"},
      {"\t KORVANE_A x=1 \r", "KORVANE_A x=1"},
      {"\xc2\xa0KORVANE_A\xe3\x80\x80", "KORVANE_A"},  // NBSP and ideographic space trimmed
      {"KORVANE_", "KORVANE_"},
      {"KORVANE", std::nullopt},
      {"OPENNAP_BIND_FAILED", std::nullopt},
      {"x KORVANE_A", std::nullopt},
      {"KORVANE_\xff", "KORVANE_\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostic_text_to_forward(c.piece), c.text) << c.piece;

  EXPECT_FALSE(diagnostic_log_open_at(100, 0));
  EXPECT_FALSE(diagnostic_log_open_at(100, 100));
  EXPECT_TRUE(diagnostic_log_open_at(100, 101));
}

TEST(DiagnosticLog, FileNames) {
  struct Case {
    std::string_view name;
    bool accepted;
  };
  const Case cases[] = {
      {"diagnostic-20250305.log", true},     {"diagnostic-2025-03-05.log", true},
      {"diagnostic-2025030a.log", false},    {"diagnostic-20250305.txt", false},
      {"diagnostic-202503051.log", false},   {"diagnostic-2025030.log", false},
      {"diagnostic-2025-0305.log", false},   {"diagnostic-2025_03_05.log", false},
      {"diagnostic-2025-03-0x.log", false},  {"diagnostic-.log", false},
      {"Diagnostic-20250305.log", false},    {"diagnostic-20250305.log.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_diagnostic_log_file_name(c.name), c.accepted) << c.name;
}

}  // namespace
}  // namespace korvane::lib

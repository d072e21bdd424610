// The one line writer of standard error, with std::cerr gathered into it: threads that write their
// lines at once, in pieces or whole and past PIPE_BUF, leave every line whole in the pipe behind
// fd 2, and a thread that ends with a line unfinished has it ended.

#include "base/diagnostic_line/stderr_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::diagnostic_line {
namespace {

// Fd 2 and std::cerr's buffer as they were before the test, given back when it ends; meanwhile
// fd 2 is a pipe that a thread reads to its end.
class CapturedStderr {
 public:
  CapturedStderr() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    saved_fd_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    reader_ = std::thread([this, fd = ends[0]] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  ~CapturedStderr() { (void)text(); }
  // Everything written, once fd 2 is given back.
  const std::string& text() {
    if (saved_fd_ >= 0) {
      std::cerr.rdbuf(saved_buffer_);
      std::clog.rdbuf(saved_clog_);
      ::dup2(saved_fd_, STDERR_FILENO);
      ::close(saved_fd_);
      saved_fd_ = -1;
      reader_.join();
    }
    return text_;
  }

 private:
  std::streambuf* saved_buffer_ = std::cerr.rdbuf();
  std::streambuf* saved_clog_ = std::clog.rdbuf();
  int saved_fd_ = -1;
  std::thread reader_;
  std::string text_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "KORVANE_TEST_LINE thread=T n=N fill=" and the filler: what a line of thread T, number N, is.
std::string expected_line(int thread, int n, std::size_t fill) {
  return "KORVANE_TEST_LINE thread=" + std::to_string(thread) + " n=" + std::to_string(n) +
         " fill=" + std::string(fill, static_cast<char>('a' + thread % 26));
}

TEST(StderrLine, LinesOfManyThreadsAtOnceLeaveWhole) {
  constexpr int kThreads = 16;
  constexpr int kLines = 300;
  // How each thread writes its lines: std::cerr in pieces, std::clog in one piece, or the line
  // writer itself, lines past PIPE_BUF among them.
  struct Way {
    const char* name;
    std::size_t fill;
  };
  const Way ways[] = {{"cerr pieces", 40}, {"cerr pieces, long", 6000}, {"clog whole", 80}, {"line writer, long", 9000}};
  CapturedStderr captured;
  gather_standard_error_lines();
  std::latch go(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const Way& way = ways[t % std::size(ways)];
      go.arrive_and_wait();
      for (int n = 0; n < kLines; ++n) {
        const std::string fill(way.fill, static_cast<char>('a' + t % 26));
        switch (t % std::size(ways)) {
          case 0:
          case 1:
            std::cerr << "KORVANE_TEST_LINE thread=" << t << " n=" << n << " fill=" << fill << '\n' << std::flush;
            break;
          case 2:
            std::clog << expected_line(t, n, way.fill) + "\n";
            break;
          default:
            write_stderr_line(expected_line(t, n, way.fill));
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::map<int, int> next_of_thread;
  for (const std::string& line : lines_of(captured.text())) {
    int thread = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "KORVANE_TEST_LINE thread=%d n=%d ", &thread, &n), 2) << line.substr(0, 200);
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    ASSERT_EQ(line, expected_line(thread, n, ways[thread % std::size(ways)].fill))
        << "torn line of " << ways[thread % std::size(ways)].name << ": " << line.substr(0, 200);
    EXPECT_EQ(n, next_of_thread[thread]++) << "thread " << thread;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_of_thread[t], kLines) << "thread " << t;
}

TEST(StderrLine, AThreadThatEndsMidLineHasItsLineEnded) {
  CapturedStderr captured;
  gather_standard_error_lines();
  std::thread([] { std::cerr << "KORVANE_TEST_LINE first\nKORVANE_TEST_LINE unfinished" << std::flush; }).join();
  std::thread([] { std::cerr << "KORVANE_TEST_LINE other\n"; }).join();
  EXPECT_EQ(captured.text(), "KORVANE_TEST_LINE first\nKORVANE_TEST_LINE unfinished\nKORVANE_TEST_LINE other\n");
}

}  // namespace
}  // namespace korvane::diagnostic_line

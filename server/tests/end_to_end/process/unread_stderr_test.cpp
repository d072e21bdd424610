// The real binary keeps serving while nobody reads its standard error: the pipe it inherited
// fills, yet 10,000 logins (each writes a line there: a loopback address has no global one) are
// answered, and once the reader reads again every line is either there or counted as dropped.
// Eight clients log in and out in turn, which keeps the run under a minute in a sanitized build.
// A pipe read only once the server has ended after SIGTERM holds every line whole and the count
// of those the stop could not write.

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace unread_stderr_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

class UnreadStderrEndToEnd : public LoopbackServerTest {};

std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The sum of the counts in every dropped-lines line of the text.
std::size_t dropped_in(const std::string& text) {
  constexpr std::string_view kDropped = "KORVANE_DIAGNOSTIC_LINES_DROPPED count=";
  std::size_t sum = 0;
  for (auto at = text.find(kDropped); at != std::string::npos; at = text.find(kDropped, at + 1)) {
    sum += std::stoul(text.substr(at + kDropped.size()));
  }
  return sum;
}

// Logs `workers` clients in at once, each `each` times in turn; how many logins were answered,
// short of all once one failed.
int log_in_turns(std::uint16_t port, int workers, int each) {
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int worker = 0; worker < workers; ++worker) {
    threads.emplace_back([&, worker] {
      for (int i = 0; i < each && failed.load() == 0; ++i) {
        LoopbackFrameConnection client(port);
        const std::string nick = "pipe" + std::to_string(worker) + "n" + std::to_string(i);
        if (!client.connected() || !client.send(2, client_login_payload(nick))) {
          failed.fetch_add(1);
          return;
        }
        const auto ack = client.next(std::chrono::seconds(10));
        if (!ack || ack->type != 3) {
          failed.fetch_add(1);
          return;
        }
        answered.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return answered.load();
}

TEST_F(UnreadStderrEndToEnd, TenThousandLoginsAreServedWhileTheStandardErrorPipeIsNeverRead) {
  ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users));
  // From here on the test reads nothing of the server's standard error until every login is done.
  constexpr int kWorkers = 8;
  constexpr int kLoginsEach = 1250;
  ASSERT_EQ(log_in_turns(port, kWorkers, kLoginsEach), kWorkers * kLoginsEach);

  // Reading again: each login's line arrives, or is counted among the dropped ones.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = occurrences(server->err_text(), "KORVANE_LOCAL2GLOBAL_UNRESOLVED ") + dropped_in(server->err_text());
    if (seen >= static_cast<std::size_t>(kWorkers * kLoginsEach)) break;
    server->wait_for_err("no such line", 200ms);
  }
  EXPECT_GE(seen, static_cast<std::size_t>(kWorkers * kLoginsEach));
  stop();
}

// Whether the process has ended within the bound, leaving it to be reaped (and its output read)
// by whoever waits for it next.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    ::usleep(10'000);
  }
  return false;
}

TEST_F(UnreadStderrEndToEnd, AStopWithTheStandardErrorPipeUnreadCountsTheLinesItCouldNotWrite) {
  ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users));
  // 2,000 lines of some 60 bytes: past the pipe's 64 KiB, which nobody reads from here on.
  constexpr int kWorkers = 8;
  constexpr int kLoginsEach = 250;
  ASSERT_EQ(log_in_turns(port, kWorkers, kLoginsEach), kWorkers * kLoginsEach);
  server->signal(SIGTERM);
  // The stop waits 2 s for the pipe to take the rest; the server is read once it has ended.
  ASSERT_TRUE(ended_within(server->pid(), std::chrono::seconds(60)));
  const ProcessResult result = server->finish();
  EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 2000);
  static const std::regex kLoginLine(R"(KORVANE_LOCAL2GLOBAL_UNRESOLVED user=pipe[0-9]+n[0-9]+ from=127\.0\.0\.1)");
  std::size_t logins = 0;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("KORVANE_LOCAL2GLOBAL_UNRESOLVED") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(line, kLoginLine)) << "a torn line: " << line;
    ++logins;
  }
  const std::size_t dropped = dropped_in(result.err);
  EXPECT_GT(dropped, 0u) << "no count of the lines lost; " << logins << " of the logins' lines came out";
  EXPECT_GE(logins + dropped, static_cast<std::size_t>(kWorkers * kLoginsEach));
  EXPECT_TRUE(result.err.ends_with("\n"));
}

}  // namespace unread_stderr_end_to_end
}  // namespace korvane::end_to_end

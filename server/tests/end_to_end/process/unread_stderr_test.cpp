// The real binary keeps serving while nobody reads its standard error: the pipe it inherited
// fills, yet 10,000 logins (each writes a line there: a loopback address has no global one) are
// answered, and once the reader reads again every line is either there or counted as dropped.
// Eight clients log in and out in turn, which keeps the run under a minute in a sanitized build.

#include <algorithm>
#include <atomic>
#include <chrono>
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

TEST_F(UnreadStderrEndToEnd, TenThousandLoginsAreServedWhileTheStandardErrorPipeIsNeverRead) {
  ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users));
  // From here on the test reads nothing of the server's standard error until every login is done.
  constexpr int kWorkers = 8;
  constexpr int kLoginsEach = 1250;
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    workers.emplace_back([&, worker] {
      for (int i = 0; i < kLoginsEach && failed.load() == 0; ++i) {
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
  for (auto& worker : workers) worker.join();
  ASSERT_EQ(failed.load(), 0) << "a login went unanswered after " << answered.load();
  EXPECT_EQ(answered.load(), kWorkers * kLoginsEach);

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

}  // namespace unread_stderr_end_to_end
}  // namespace korvane::end_to_end

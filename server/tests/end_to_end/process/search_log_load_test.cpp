// The operation log under many searching clients: 100 clients search and browse at once for a few
// seconds (a minute or more with KORVANE_SOAK_SECONDS), each with one request in flight, and every answered search leaves one search.completed
// line in logs/operations.jsonl and every answered browse one browse.completed line, once the log
// has caught up; the log's health route then answers, with nothing dropped.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/soak_duration.hpp"
#include "binary/stderr_lines.hpp"
#include "clients/login_burst.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kClients = 100;
constexpr std::uint16_t kDirectoryShareType = 870;
constexpr std::uint16_t kSearchType = 200;
constexpr std::uint16_t kSearchEndType = 202;
constexpr std::uint16_t kBrowseType = 211;
constexpr std::uint16_t kBrowseEndType = 213;

std::string client_name(std::size_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "seek%05zu", index);
  return name;
}

// One client of the load: its descriptor, the bytes read and not yet taken, and what it asked.
struct Searcher {
  int fd = -1;
  std::size_t index = 0;
  std::string held;
  std::size_t asked = 0;
  bool waiting = false;
};

// The client's next request: mostly searches (a word nobody shares, a word of one client's
// files, a word of every file), now and then a browse of another client.
bool ask_next(Searcher& searcher) {
  const std::size_t turn = searcher.asked++ % 4;
  std::string frame;
  if (turn == 0) frame = le_frame(kSearchType, "FILENAME CONTAINS \"qqqnothing\" MAX_RESULTS 100");
  if (turn == 1) {
    frame = le_frame(kSearchType, "FILENAME CONTAINS \"rare" + std::to_string((searcher.index + 1) % kClients) +
                                      "word\" MAX_RESULTS 100");
  }
  if (turn == 2) frame = le_frame(kSearchType, "FILENAME CONTAINS \"alpha\" MAX_RESULTS 20");
  if (turn == 3) frame = le_frame(kBrowseType, client_name((searcher.index + 7) % kClients));
  searcher.waiting = ::send(searcher.fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  return searcher.waiting;
}

struct Answered {
  std::size_t searches = 0;
  std::size_t browses = 0;
  bool failed = false;
};

// Every client keeps one request in flight until `searching` has passed, then takes the answers
// still on their way (within `drain`).
Answered search_at_once(std::vector<Searcher>& searchers, Clock::duration searching, Clock::duration drain) {
  Answered answered;
  for (auto& searcher : searchers) {
    if (!ask_next(searcher)) answered.failed = true;
  }
  const auto stop_asking = Clock::now() + searching;
  const auto give_up = stop_asking + drain;
  std::vector<pollfd> ready(searchers.size());
  while (!answered.failed && Clock::now() < give_up) {
    std::size_t open = 0;
    for (std::size_t i = 0; i < searchers.size(); ++i) {
      ready[i] = pollfd{searchers[i].fd, POLLIN, 0};
      open += searchers[i].waiting ? 1 : 0;
    }
    if (open == 0) break;
    if (::poll(ready.data(), ready.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < searchers.size(); ++i) {
      if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Searcher& searcher = searchers[i];
      char chunk[65536];
      const ssize_t got = ::read(searcher.fd, chunk, sizeof chunk);
      if (got <= 0) {
        answered.failed = true;
        break;
      }
      searcher.held.append(chunk, static_cast<std::size_t>(got));
      std::size_t at = 0;
      while (searcher.held.size() - at >= 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(searcher.held.data() + at);
        const std::size_t length = bytes[0] | (bytes[1] << 8);
        const std::uint16_t type = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
        if (searcher.held.size() - at < 4 + length) break;
        at += 4 + length;
        if (type != kSearchEndType && type != kBrowseEndType) continue;
        ++(type == kSearchEndType ? answered.searches : answered.browses);
        searcher.waiting = false;
        if (Clock::now() < stop_asking && !ask_next(searcher)) answered.failed = true;
      }
      searcher.held.erase(0, at);
    }
  }
  return answered;
}

class SearchLogLoadEndToEnd : public LoopbackServerTest {
 protected:
  std::size_t log_lines_with(std::string_view key) const {
    std::ifstream in(root / "logs" / "operations.jsonl");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(key) != std::string::npos ? 1 : 0;
    return count;
  }

  // Waits, within a bound, for the log to hold at least `searches` and `browses` records of the
  // searching clients (the probe's are left out).
  std::pair<std::size_t, std::size_t> records_once(std::size_t searches, std::size_t browses) const {
    const std::string search_key = R"("messageKey":"search.completed","actor":"seek)";
    const std::string browse_key = R"("messageKey":"browse.completed","actor":"seek)";
    std::pair<std::size_t, std::size_t> seen;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      seen = {log_lines_with(search_key), log_lines_with(browse_key)};
      if (seen.first >= searches && seen.second >= browses) break;
      ::usleep(100'000);
    }
    return seen;
  }
};

TEST_F(SearchLogLoadEndToEnd, EveryAnsweredSearchAndBrowseOfAHundredClientsIsLoggedOnce) {
  raise_descriptor_limit();
  // Every search runs: no rate limit (each client asks hundreds a minute), and shares settled
  // after a second.
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) {
    admit_login_bursts(settings);
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
    settings.force_enter.share_settle_secs = 1;
    settings.combined_query_rate_limit = std::nullopt;
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::vector<int> fds = log_in_burst(port, kClients, "seek");
  ASSERT_EQ(fds.size(), kClients) << server->err_text();
  std::vector<Searcher> searchers(kClients);
  for (std::size_t i = 0; i < kClients; ++i) {
    searchers[i].fd = fds[i];
    searchers[i].index = i;
    std::string payload = "C:\\music";
    for (std::size_t f = 0; f < 10; ++f) {
      payload += " song_" + std::to_string(f) + "_alpha" + (f == 0 ? "_rare" + std::to_string(i) + "word" : "") +
                 ".mp3 00000000000000000000000000000000 4000000 128 44100 240";
    }
    const std::string frame = le_frame(kDirectoryShareType, payload);
    ASSERT_EQ(::write(fds[i], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // The searches start once the shares have settled: the last client's files are found.
  {
    LoopbackFrameConnection probe(port);
    ASSERT_TRUE(probe.send(2, client_login_payload("probe")));
    ASSERT_TRUE(next_of_type(probe, 3).has_value()) << server->err_text();
    ASSERT_TRUE(probe.send(kDirectoryShareType, "C:\\probe probe.mp3 00000000000000000000000000000000 4000000 128 44100 240"));
    const auto deadline = Clock::now() + 30s;
    bool found = false;
    while (!found && Clock::now() < deadline) {
      ASSERT_TRUE(probe.send(kSearchType, "FILENAME CONTAINS \"rare" + std::to_string(kClients - 1) + "word\""));
      const auto answer = probe.frames_until(kSearchEndType, 10s);
      ASSERT_TRUE(answer.has_value()) << server->err_text();
      for (const auto& frame : *answer) found = found || frame.type == 201;
      if (!found) ::usleep(100'000);
    }
    ASSERT_TRUE(found) << server->err_text();
  }
  const auto searching = soak_duration(3s);
  const Answered answered = search_at_once(searchers, searching, 60s);
  ASSERT_FALSE(answered.failed) << server->err_text();
  ASSERT_GT(answered.searches, 0u);
  ASSERT_GT(answered.browses, 0u);

  const auto [searches, browses] = records_once(answered.searches, answered.browses);
  EXPECT_EQ(searches, answered.searches);
  EXPECT_EQ(browses, answered.browses);
  std::printf("%zu clients for %lld s: %zu searches and %zu browses answered, %.0f a second; %zu search.completed and "
              "%zu browse.completed lines\n",
              kClients, static_cast<long long>(searching.count()), answered.searches, answered.browses,
              static_cast<double>(answered.searches + answered.browses) / static_cast<double>(searching.count()),
              searches, browses);
  EXPECT_EQ(count_of(server->err_text(), "KORVANE_OPERATION_LOG_DEGRADED"), 0u) << server->err_text();

  // The log's health answers, and shows nothing lost.
  const HttpAnswer health = http_request(admin_port, "GET", "/api/v1/logs/health");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_NE(health.body.find(R"("file_unhealthy":false,"file_enqueue_dropped_events":0,"file_worker_io_failures":0,)"),
            std::string::npos)
      << health.body;
  for (int fd : fds) ::close(fd);
  stop();
}

}  // namespace
}  // namespace korvane::test_helpers

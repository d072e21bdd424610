// The console user through the real binary, against references measured in the same run:
// - a client's private message (205) to the console name until its event on the console's event
//   stream, one message every 2 ms (500 a second), against the same message to another client
//   until that client reads it, interleaved; p99 of each;
// - the console's browse (POST /api/v1/console/browse) of a user sharing 20,000 files until its
//   JSON answer (read in 64 KiB pieces, as the client reads its frames), against a client's own
//   browse (211) of the same user until its 213.
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_console_bridge_bench [messages]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_admin.hpp"

namespace {

using BenchServer = korvane::bench_support::LoadBenchServer;
using korvane::test_helpers::LoopbackFrameConnection;
using Clock = std::chrono::steady_clock;
using korvane::bench_support::await_type;
using korvane::bench_support::micros_since;
using korvane::bench_support::percentile;
using namespace std::chrono_literals;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::uint16_t kDirectoryShare = 870;
constexpr std::uint16_t kBrowse = 211;
constexpr std::uint16_t kBrowseEntry = 212;
constexpr std::uint16_t kBrowseEnd = 213;
constexpr std::size_t kFiles = 20'000;
constexpr std::size_t kFilesPerFrame = 100;
constexpr int kBrowseRuns = 5;
constexpr auto kMessageGap = 2ms;

// The files shared, and the browse of them complete.
bool share_files(LoopbackFrameConnection& sharer, LoopbackFrameConnection& browser) {
  for (std::size_t first = 0; first < kFiles; first += kFilesPerFrame) {
    std::string payload = "music\\";
    for (std::size_t n = first; n < first + kFilesPerFrame; ++n) {
      payload += " f" + std::to_string(n) + ".mp3 h 1000 128 44100 60";
    }
    if (!sharer.send(kDirectoryShare, payload)) return false;
  }
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::size_t entries = 0;
    if (!browser.send(kBrowse, "sharer")) return false;
    while (auto frame = browser.next(30s)) {
      if (frame->type == kBrowseEntry) ++entries;
      if (frame->type == kBrowseEnd) break;
    }
    if (entries == kFiles) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The console's POST of `body` to `path`, read in 64 KiB pieces until the server closes, as the
// protocol client reads its frames (the tests' HTTP client reads 4 KiB at a time: some 450 reads
// more for a browse reply of 1.8 MB than the client whose browse it is compared with).
korvane::test_helpers::HttpAnswer post_console(std::uint16_t port, const std::vector<std::string>& headers,
                                               std::string_view path, std::string_view body) {
  std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : headers) request += line + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  const int fd = korvane::test_helpers::connect_loopback(port);
  std::string answer;
  if (fd >= 0 && ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    std::vector<char> chunk(65536);
    for (ssize_t got; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) answer.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (fd >= 0) ::close(fd);
  return korvane::test_helpers::parse_http_answer(answer);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t messages = asked > 0 ? asked : 5000;

  BenchServer server;
  server.admin_port = server.admin_port_held.port();
  if (!server.start("console-bridge", [](korvane::open_nap_settings::OpenNapSettings& settings) {
        settings.browse_max_results = static_cast<std::uint32_t>(kFiles);
      })) {
    return 1;
  }
  // The loopback bypass: no password is required on a fresh data root.
  const std::vector<std::string> admin{korvane::test_helpers::admin_origin(server.admin_port),
                                       korvane::test_helpers::kJsonContent};
  korvane::test_helpers::OpenHttpStream stream(server.admin_port, "/api/v1/console/channel/stream", {});
  auto alice = korvane::bench_support::log_in_client(server.port, "alice");
  auto bob = korvane::bench_support::log_in_client(server.port, "bob");
  auto sharer = korvane::bench_support::log_in_client(server.port, "sharer");
  auto browser = korvane::bench_support::log_in_client(server.port, "browser");
  if (!alice || !bob || !sharer || !browser || !stream.take_through("\r\n\r\n", 5000ms)) {
    std::fprintf(stderr, "a client did not log in or the stream did not open\n");
    server.stop();
    return 1;
  }

  // The console user's name, from its own message to bob.
  const auto greeted = korvane::test_helpers::http_request(server.admin_port, "POST", "/api/v1/console/im", admin,
                                                           R"({"target":"bob","text":"hello"})");
  const auto named = greeted.body.find(R"("sender":")");
  if (greeted.status != 200 || named == std::string::npos || !await_type(*bob, kPrivateMessage)) {
    std::fprintf(stderr, "the console's message did not arrive: %d %s\n", greeted.status, greeted.body.c_str());
    server.stop();
    return 1;
  }
  const std::string console = greeted.body.substr(named + 10, greeted.body.size() - named - 12);

  std::vector<double> console_us;
  std::vector<double> client_us;
  auto due = Clock::now();
  for (std::size_t n = 0; n < messages; ++n) {
    const std::string text = "message " + std::to_string(n) + " of some forty bytes, more or less";
    std::this_thread::sleep_until(due);
    due += kMessageGap;
    auto start = Clock::now();
    if (!alice->send(kPrivateMessage, "bob " + text) || !await_type(*bob, kPrivateMessage)) break;
    client_us.push_back(micros_since(start));
    std::this_thread::sleep_until(due);
    due += kMessageGap;
    start = Clock::now();
    if (!alice->send(kPrivateMessage, console + " " + text) || !stream.take_through("\"text\":\"" + text + "\"", 10000ms)) {
      break;
    }
    console_us.push_back(micros_since(start));
  }
  const double client_p99 = percentile(client_us, 0.99);
  std::printf("private message at 500 a second: to the console's stream %zu of %zu, p50 %.0f us, p99 %.0f us; to a "
              "client p50 %.0f us, p99 %.0f us; p99 %.2f times the client's (goal at most 2)\n",
              console_us.size(), messages, percentile(console_us, 0.5), percentile(console_us, 0.99),
              percentile(client_us, 0.5), client_p99, client_p99 > 0 ? percentile(console_us, 0.99) / client_p99 : 0.0);

  if (!share_files(*sharer, *browser)) {
    std::fprintf(stderr, "the shared files were not all browsed\n");
    server.stop();
    return 1;
  }
  std::vector<double> console_browse_us;
  std::vector<double> client_browse_us;
  bool complete = true;
  for (int run = 0; run < kBrowseRuns && complete; ++run) {
    auto start = Clock::now();
    std::size_t entries = 0;
    if (!browser->send(kBrowse, "sharer")) break;
    while (auto frame = browser->next(60s)) {
      if (frame->type == kBrowseEntry) ++entries;
      if (frame->type == kBrowseEnd) break;
    }
    client_browse_us.push_back(micros_since(start));
    start = Clock::now();
    const auto answer = post_console(server.admin_port, admin, "/api/v1/console/browse", R"({"target":"sharer"})");
    console_browse_us.push_back(micros_since(start));
    std::size_t rows = 0;
    for (std::size_t at = answer.body.find("\"filename\""); at != std::string::npos;
         at = answer.body.find("\"filename\"", at + 1)) {
      ++rows;
    }
    complete = entries == kFiles && answer.status == 200 && rows == kFiles &&
               answer.body.starts_with("{\"complete\":true");
  }
  server.stop();
  const double console_browse = percentile(console_browse_us, 0.5);
  const double client_browse = percentile(client_browse_us, 0.5);
  std::printf("browse of %zu files: the console's median %.1f ms against a client's %.1f ms: %.2f times (goal at "
              "most 1.5)%s\n",
              kFiles, console_browse / 1000, client_browse / 1000,
              client_browse > 0 ? console_browse / client_browse : 0.0, complete ? "" : "; INCOMPLETE");
  return complete && console_us.size() == messages ? 0 : 1;
}

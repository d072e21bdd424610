// What one user does with another, through the real binary, against references measured in the
// same run:
// - a private message there and back (alice's 205 reaches bob, bob's 205 reaches alice), round
//   after round, against a loopback TCP echo of the same frame bytes (a thread of this program
//   that sends back what it reads), interleaved with it; p50 and p99 of each;
// - a browse (211) of a user sharing 20,000 files, until its 213, against reading the same rows
//   in the same order from the server's share database (read-only, the browse's own select).
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_user_traffic_bench [rounds]

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"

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
constexpr std::uint16_t kSearch = 200;
constexpr std::uint16_t kSearchResult = 201;
constexpr std::uint16_t kSearchEnd = 202;
constexpr std::uint16_t kBrowse = 211;
constexpr std::uint16_t kBrowseEntry = 212;
constexpr std::uint16_t kBrowseEnd = 213;
constexpr std::size_t kFiles = 20'000;
constexpr std::size_t kFilesPerFrame = 100;
constexpr int kBrowseRuns = 5;

// A loopback echo: accepts one connection and sends back every byte it reads.
class EchoPeer {
 public:
  EchoPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      char chunk[4096];
      while (true) {
        const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
        if (got <= 0 || ::send(peer, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
      }
      ::close(peer);
    });
  }
  ~EchoPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Sends the bytes and reads as many back.
bool echo_round_trip(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
  std::size_t back = 0;
  char chunk[4096];
  while (back < bytes.size()) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    back += static_cast<std::size_t>(got);
  }
  return true;
}

// Every share database under the servers' temporary share root, newest first: another server
// running on this machine (a test, a second benchmark) keeps its own there beside this one's.
std::vector<std::filesystem::path> share_databases_newest_first() {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  std::error_code error;
  // Only the server's own temporary root: elsewhere under /var/tmp may hold directories this
  // user cannot read.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           "/var/tmp/korvane-server", std::filesystem::directory_options::skip_permission_denied, error)) {
    if (entry.path().filename() != "shares.sqlite") continue;
    const auto written = std::filesystem::last_write_time(entry.path(), error);
    if (!error) found.emplace_back(written, entry.path());
  }
  std::ranges::sort(found, std::greater<>{});
  std::vector<std::filesystem::path> paths;
  for (auto& [written, path] : found) paths.push_back(std::move(path));
  return paths;
}

// Reads the browse's rows of the largest session, in the browse's order, touching every column;
// the number of rows read, or -1.
long read_browse_rows(sqlite3* database) {
  static constexpr const char* kSql =
      "SELECT s.created_sequence, s.filename, s.size, s.media_class, s.bitrate, s.frequency, s.duration FROM "
      "share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE ss.session_key=(SELECT "
      "session_key FROM shares GROUP BY session_key ORDER BY COUNT(*) DESC LIMIT 1) AND s.counted=1 AND "
      "s.duplicate=0 ORDER BY s.created_sequence";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, kSql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  long rows = 0;
  std::size_t touched = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    ++rows;
    touched += static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
    for (int column : {0, 2, 3, 4, 5, 6}) touched += static_cast<std::size_t>(sqlite3_column_int64(statement, column));
  }
  sqlite3_finalize(statement);
  return step == SQLITE_DONE && touched > 0 ? rows : -1;
}

bool share_files(LoopbackFrameConnection& sharer, LoopbackFrameConnection& searcher) {
  for (std::size_t first = 0; first < kFiles; first += kFilesPerFrame) {
    std::string payload = "music\\";
    for (std::size_t n = first; n < first + kFilesPerFrame; ++n) {
      payload += " f" + std::to_string(n) + ".mp3 h 1000 128 44100 60";
    }
    if (!sharer.send(kDirectoryShare, payload)) return false;
  }
  // The share database has every file once a search finds the last one.
  const std::string last = "f" + std::to_string(kFiles - 1);
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (!searcher.send(kSearch, "FILENAME CONTAINS \"" + last + "\"")) return false;
    bool found = false;
    while (auto frame = searcher.next(30s)) {
      if (frame->type == kSearchResult) found = true;
      if (frame->type == kSearchEnd) break;
    }
    if (found) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked > 0 ? asked : 2000;

  BenchServer server;
  if (!server.start("user-traffic", [](korvane::open_nap_settings::OpenNapSettings& settings) {
        settings.browse_max_results = static_cast<std::uint32_t>(kFiles);
      })) {
    return 1;
  }
  auto alice = korvane::bench_support::log_in_client(server.port, "alice");
  auto bob = korvane::bench_support::log_in_client(server.port, "bob");
  auto sharer = korvane::bench_support::log_in_client(server.port, "sharer");
  auto browser = korvane::bench_support::log_in_client(server.port, "browser");
  if (!alice || !bob || !sharer || !browser) {
    std::fprintf(stderr, "a client did not log in\n");
    server.stop();
    return 1;
  }

  EchoPeer echo;
  const int echo_fd = korvane::test_helpers::connect_loopback(echo.port());
  const std::string text = "a private message of some forty bytes, more or less";
  const std::string echoed = korvane::test_helpers::le_frame(kPrivateMessage, "bob " + text);
  std::vector<double> message_us;
  std::vector<double> echo_us;
  for (std::size_t n = 0; n < rounds; ++n) {
    auto start = Clock::now();
    if (!echo_round_trip(echo_fd, echoed)) break;
    echo_us.push_back(micros_since(start));
    start = Clock::now();
    if (!alice->send(kPrivateMessage, "bob " + text) || !await_type(*bob, kPrivateMessage) ||
        !bob->send(kPrivateMessage, "alice " + text) || !await_type(*alice, kPrivateMessage)) {
      break;
    }
    message_us.push_back(micros_since(start));
  }
  ::close(echo_fd);
  const double echo_p99 = percentile(echo_us, 0.99);
  std::printf("private message there and back: %zu of %zu rounds; p50 %.0f us, p99 %.0f us; the echo of the same "
              "bytes p50 %.0f us, p99 %.0f us; p99 %.2f times the echo's (goal at most 3)\n",
              message_us.size(), rounds, percentile(message_us, 0.5), percentile(message_us, 0.99),
              percentile(echo_us, 0.5), echo_p99, echo_p99 > 0 ? percentile(message_us, 0.99) / echo_p99 : 0.0);

  if (!share_files(*sharer, *browser)) {
    std::fprintf(stderr, "the shared files were not found\n");
    server.stop();
    return 1;
  }
  // This server's share database: the newest whose largest session holds every shared file.
  sqlite3* database = nullptr;
  for (const auto& path : share_databases_newest_first()) {
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
        read_browse_rows(database) == static_cast<long>(kFiles)) {
      break;
    }
    sqlite3_close(database);
    database = nullptr;
  }
  if (!database) {
    std::fprintf(stderr, "the share database was not opened\n");
    server.stop();
    return 1;
  }
  std::vector<double> browse_us;
  std::vector<double> read_us;
  bool complete = true;
  for (int run = 0; run < kBrowseRuns && complete; ++run) {
    auto start = Clock::now();
    const long rows = read_browse_rows(database);
    read_us.push_back(micros_since(start));
    start = Clock::now();
    std::size_t entries = 0;
    bool ended = false;
    if (!browser->send(kBrowse, "sharer")) break;
    while (auto frame = browser->next(60s)) {
      if (frame->type == kBrowseEntry) ++entries;
      if (frame->type == kBrowseEnd) {
        ended = true;
        break;
      }
    }
    browse_us.push_back(micros_since(start));
    complete = ended && entries == kFiles && rows == static_cast<long>(kFiles);
  }
  sqlite3_close(database);
  server.stop();
  const double browse = percentile(browse_us, 0.5);
  const double read = percentile(read_us, 0.5);
  std::printf("browse of %zu files: median %.1f ms against %.1f ms reading the same rows from the share database: "
              "%.2f times (goal at most 2)%s\n",
              kFiles, browse / 1000, read / 1000, read > 0 ? browse / read : 0.0, complete ? "" : "; INCOMPLETE");
  return complete && message_us.size() == rounds ? 0 : 1;
}

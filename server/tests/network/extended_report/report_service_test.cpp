// The extended report service over real loopback sockets.

#include "network/extended_report/report_service.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::extended_report {
namespace {

using namespace std::chrono_literals;
using open_nap_settings::ListenerEndpoint;

class FixedRows final : public ExtendedReportRowProvider {
 public:
  explicit FixedRows(std::vector<ExtendedReportRow> rows) : rows_(std::move(rows)) {}
  rt::Awaitable<std::vector<ExtendedReportRow>> build_extended_report() override {
    ++calls;
    co_return rows_;
  }
  std::atomic<int> calls{0};

 private:
  std::vector<ExtendedReportRow> rows_;
};

ListenerEndpoint loopback(std::uint16_t port) { return ListenerEndpoint{*bans::parse_ip_address("127.0.0.1"), port}; }

// A client connection; reads with a deadline.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      ::close(fd_);
      std::this_thread::sleep_for(10ms);
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
  }
  ~Client() { ::close(fd_); }
  void send(std::string_view bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }
  // Reads until `count` bytes have come, the peer closed, or the time is up.
  std::string read(std::size_t count, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fds{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool closed = false;

 private:
  int fd_ = -1;
};

// Polls the condition until it holds or five seconds have passed.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

rt::RuntimeOptions small_runtime() {
  rt::RuntimeOptions options;
  options.io_threads = 2;
  return options;
}

const std::vector<ExtendedReportRow> kRows{
    {"\xE3\x81\x82.example", 8888, 2, 100, 7, 3ull << 30, "Admin", false},
    {"linked.example", 6699, 5, 3, 1, 0, "", false},
};
// "あ" in CP932, the header counting both rows, the small linked one unlisted.
const std::string kReportBytes = "1 7 103 8 3\r\n\x82\xA0.example 8888 2 100 7 3 Admin\r\n";

TEST(ExtendedReportService, AnswersEachConnectionWithTheReportWhateverTheClientSends) {
  rt::Runtime runtime(small_runtime());
  const test_helpers::ReservedPort port_held;
  const std::uint16_t port = port_held.port();
  ExtendedReportPlan plan;
  plan.addresses = {loopback(port)};
  plan.hide = true;
  auto rows = std::make_shared<FixedRows>(kRows);
  auto service = start_extended_report(runtime, plan, rows);

  Client talker(port);
  talker.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(talker.read(kReportBytes.size(), 5s), kReportBytes);
  Client quiet(port);
  EXPECT_EQ(quiet.read(kReportBytes.size(), 5s), kReportBytes);
  EXPECT_EQ(rows->calls.load(), 2);

  // Both writers are in their 2-second wait: the shutdown closes them at once, and the
  // listener ends.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(service.stop.request());
  EXPECT_EQ(talker.read(1, 5s), "");
  EXPECT_TRUE(talker.closed);
  EXPECT_EQ(quiet.read(1, 5s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  ASSERT_EQ(service.listeners.size(), 1u);
  EXPECT_TRUE(eventually([&] { return service.listeners[0].is_finished(); }));
}

TEST(ExtendedReportService, AWriterClosesItsConnectionAfterTwoSeconds) {
  rt::Runtime runtime(small_runtime());
  const test_helpers::ReservedPort port_held;
  const std::uint16_t port = port_held.port();
  auto [stop, waiter] = os_signal::make_shutdown_request();
  auto listeners = spawn_extended_report_listeners(runtime, std::vector<ListenerEndpoint>{loopback(port)}, true,
                                                   std::make_shared<FixedRows>(kRows), waiter);
  Client client(port);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(client.read(kReportBytes.size() + 1, 5s), kReportBytes);
  EXPECT_TRUE(client.closed);
  const auto open_for = std::chrono::steady_clock::now() - before;
  EXPECT_GE(open_for, 1900ms);
  EXPECT_LT(open_for, 4s);
  EXPECT_TRUE(stop.request());
  EXPECT_TRUE(eventually([&] { return listeners[0].is_finished(); }));
}

TEST(ExtendedReportService, AnAddressThatCannotBeBoundCostsOnlyItself) {
  rt::Runtime runtime(small_runtime());
  const test_helpers::ReservedPort port_held;
  const std::uint16_t port = port_held.port();
  ExtendedReportPlan plan;
  // 192.0.2.1 and 198.51.100.1 are documentation addresses that no host here has.
  plan.addresses = {ListenerEndpoint{*bans::parse_ip_address("192.0.2.1"), port}, loopback(port),
                    ListenerEndpoint{*bans::parse_ip_address("198.51.100.1"), port}};
  plan.hide = true;
  ::testing::internal::CaptureStderr();
  auto service = start_extended_report(runtime, plan, std::make_shared<FixedRows>(kRows));
  ASSERT_EQ(service.listeners.size(), 3u);
  EXPECT_TRUE(eventually([&] { return service.listeners[0].is_finished(); }));
  EXPECT_TRUE(eventually([&] { return service.listeners[2].is_finished(); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string unavailable = " error=Cannot assign requested address (os error 99)\n";
  EXPECT_NE(err.find("KORVANE_EXTENDED_REPORT_DEGRADED bind address=192.0.2.1:" + std::to_string(port) + unavailable),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("KORVANE_EXTENDED_REPORT_DEGRADED bind address=198.51.100.1:" + std::to_string(port) + unavailable),
            std::string::npos)
      << err;
  Client client(port);
  EXPECT_EQ(client.read(kReportBytes.size(), 5s), kReportBytes);
  // Dropping the handle's setter stops the service too.
  { auto dropped = std::move(service.stop); }
  EXPECT_TRUE(eventually([&] { return service.listeners[1].is_finished(); }));
}

}  // namespace
}  // namespace korvane::extended_report

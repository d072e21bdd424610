// The meta port: which server the answer points to, the reply line, and the tasks over loopback.
#include "network/meta_port/meta_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::meta_port::meta_test {
namespace {

namespace asio = boost::asio;
constexpr std::array<bool, 4> kAllEligible{true, true, true, true};

RedirectCandidate candidate(std::string host, std::uint64_t current, std::uint64_t limit) {
  return RedirectCandidate{std::move(host), current, limit, 7000, kAllEligible, false};
}

TEST(MetaReplyTest, OnlyALinkedServerWithStrictlyMoreRoomIsChosen) {
  auto ineligible = candidate("c", 0, 100);
  ineligible.eligible[2] = false;
  auto excluded = candidate("d", 0, 100);
  excluded.excluded = true;
  struct Case {
    std::string name;
    std::vector<RedirectCandidate> candidates;
    LocalLoad own;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases{
      {"no linked servers", {}, {10, 100}, std::nullopt},
      {"same room", {candidate("a", 20, 110)}, {10, 100}, std::nullopt},
      {"one more free slot", {candidate("a", 20, 111)}, {10, 100}, 0},
      {"the first of equals", {candidate("a", 0, 50), candidate("b", 0, 50)}, {0, 10}, 0},
      {"the one with most room", {candidate("a", 0, 50), candidate("b", 0, 60)}, {0, 10}, 1},
      {"an ineligible one", {ineligible}, {0, 10}, std::nullopt},
      {"an excluded one", {excluded}, {0, 10}, std::nullopt},
      {"this server over its limit", {candidate("a", 9, 10)}, {20, 10}, 0},
      {"a full linked server", {candidate("a", 12, 10)}, {20, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_redirect_candidate(c.candidates, c.own), c.chosen);
  }
}

TEST(MetaReplyTest, TheReplyLine) {
  struct Case {
    std::string name;
    std::vector<RedirectCandidate> candidates;
    std::string advertised;
    std::string reply;
  };
  const std::map<std::string, std::vector<asio::ip::address>> names{
      {"self.example", {asio::ip::make_address("2001:db8::1"), asio::ip::make_address("192.0.2.10")}},
      {"roomy.example", {asio::ip::make_address("198.51.100.7")}},
      {"v6only.example", {asio::ip::make_address("2001:db8::2")}},
  };
  const std::vector<Case> cases{
      {"this server's first IPv4 address", {}, "self.example", "192.0.2.10:8888\r"},
      {"this server without an IPv4 address", {}, "v6only.example", "127.0.0.1:8888\r"},
      {"this server's name unknown", {}, "unknown.example", "127.0.0.1:8888\r"},
      {"a linked server with more room", {candidate("roomy.example", 0, 1000)}, "self.example",
       "198.51.100.7:7000\r"},
      {"a linked server with IPv6 only", {candidate("v6only.example", 0, 1000)}, "self.example",
       "192.0.2.10:8888\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetaPortServices services;
    services.redirect_candidates = [candidates = c.candidates]() -> rt::Awaitable<std::vector<RedirectCandidate>> {
      co_return candidates;
    };
    services.local_load = [] { return LocalLoad{10, 100}; };
    services.resolve = [&names](std::string host) -> rt::Awaitable<std::vector<asio::ip::address>> {
      auto found = names.find(host);
      co_return found == names.end() ? std::vector<asio::ip::address>{} : found->second;
    };
    rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
    EXPECT_EQ(rt::block_on(runtime, compute_meta_reply(services, MetaAdvertised{c.advertised, 8888})), c.reply);
  }
}

// The reply of one connection; none while nothing listens on the port.
std::optional<std::string> ask_once(std::uint16_t port) {
  const int fd = test_helpers::connect_loopback(port);
  if (fd < 0) return std::nullopt;
  std::string reply = test_helpers::receive_until_quiet(fd, std::chrono::seconds(2));
  ::close(fd);
  return reply;
}

// The tasks bind after they start: asks again while nothing listens, for up to two seconds.
std::optional<std::string> ask(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto reply = ask_once(port);
  while (!reply && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reply = ask_once(port);
  }
  return reply;
}

TEST(MetaPortTaskTest, EachPortAnswersUntilTheStopSignal) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  auto services = std::make_shared<MetaPortServices>();
  services->local_load = [] { return LocalLoad{0, 10}; };
  services->resolve = resolve_host_addresses;
  const test_helpers::ReservedPort first_held;
  const test_helpers::ReservedPort second_held;
  const std::vector<std::uint16_t> ports{first_held.port(), second_held.port()};
  bans::IpAddress loopback;
  loopback.bytes[0] = 127;
  loopback.bytes[3] = 1;
  auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
  auto tasks = start_meta_ports(runtime, {loopback}, ports, services, MetaAdvertised{"127.0.0.1", 8888}, stop_receiver);
  ASSERT_EQ(tasks.size(), 2u);
  for (const auto port : ports) EXPECT_EQ(ask(port), "127.0.0.1:8888\r");
  EXPECT_TRUE(start_meta_ports(runtime, {}, ports, services, {}, stop_receiver).empty());

  // A port that is taken: the task writes the degraded line and ends.
  ::testing::internal::CaptureStderr();
  auto taken = start_meta_ports(runtime, {loopback}, {ports[0]}, services, {}, stop_receiver);
  rt::block_on(runtime, taken[0].join());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_META_PORT_DEGRADED bind address=127.0.0.1:" + std::to_string(ports[0]) +
                " error=Address already in use (os error 98)\n");

  (void)stop.send(true);
  for (auto& task : tasks) EXPECT_TRUE(rt::block_on(runtime, task.join()).has_value());
  EXPECT_EQ(ask_once(ports[0]), std::nullopt);
}

}  // namespace
}  // namespace korvane::meta_port::meta_test

// Load test of link admission on the real binary: callers that name a server this one has no row
// for. Each hello (8000) comes on a connection of its own, from a random address of 127.0.0.0/8,
// names a random host and port, and is waited for until the server closes the connection. The
// server's resident memory is read idle before the first hello and again once every connection is
// gone, in the same run. Not a Google Benchmark: it prints both figures and their ratio (the goal
// is at most 1.05), the figure after the first tenth of the hellos, the rate and the server's
// processor time per hello.
//
//   korvane_link_hello_memory_bench [hellos] [callers at once]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "links/persistence/linked_server_admin.hpp"
#include "links/transport/link_handshake.hpp"
#include "load_bench_server.hpp"

namespace {

using namespace korvane::test_helpers;
namespace transport = korvane::server_link_transport;
using Clock = std::chrono::steady_clock;

// A hello of a peer of this software naming `host` on `port`.
std::string hello_frame(const std::string& host, std::uint16_t port) {
  const transport::LinkIdentityTexts identity{.software = "Korvane Server 1.1.6",
                                              .network_build = "19",
                                              .server_name = host,
                                              .extra = {},
                                              .link_id = 4242};
  const auto hello = transport::encode_link_hello(host, port, identity, {}, true);
  return hello ? le_frame(hello->type, hello->payload.view()) : std::string();
}

// One caller from `from` (host byte order): its hello sent, then read until the server closes.
bool unlisted_hello(std::uint16_t port, std::uint32_t from, const std::string& frame) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  remote.sin_port = htons(port);
  const bool closed = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
                      ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) &&
                      wait_for_close(fd, std::chrono::seconds(10)).has_value();
  ::close(fd);
  return closed;
}

// `count` hellos over `callers` threads, each with its own random addresses, hosts and ports;
// how many failed.
std::size_t run_hellos(std::uint16_t port, std::size_t count, std::size_t callers, std::uint64_t seed) {
  std::atomic<std::size_t> failed{0};
  std::vector<std::thread> threads;
  for (std::size_t caller = 0; caller < callers; ++caller) {
    const std::size_t share = count / callers + (caller < count % callers ? 1 : 0);
    threads.emplace_back([&, share, caller] {
      std::mt19937_64 random(seed * 1000 + caller);
      // 127.1.0.0 to 127.254.255.255: never 127.0.0.1, whose callers the other benchmarks are.
      std::uniform_int_distribution<std::uint32_t> address(0x7F010000, 0x7FFEFFFF);
      std::uniform_int_distribution<std::uint64_t> name;
      std::uniform_int_distribution<std::uint32_t> peer_port(1, 65535);
      char host[40];
      for (std::size_t i = 0; i < share; ++i) {
        std::snprintf(host, sizeof host, "h%016llx.example", static_cast<unsigned long long>(name(random)));
        if (!unlisted_hello(port, address(random), hello_frame(host, static_cast<std::uint16_t>(peer_port(random))))) {
          ++failed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return failed;
}

// Waits, within a bound, until the server's descriptors stop changing for half a second: every
// caller's connection is then gone on its side too. (Its count idle is no mark: the server opens
// a few files of its own lazily.)
void await_settled(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::size_t last = open_descriptor_count(pid);
  auto steady_since = Clock::now();
  while (Clock::now() < deadline && Clock::now() - steady_since < std::chrono::milliseconds(500)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = open_descriptor_count(pid);
    if (now != last) steady_since = Clock::now();
    last = now;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t hellos = asked > 0 ? asked : 100'000;
  const std::size_t asked_callers = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t callers = asked_callers > 0 ? asked_callers : 4;
  korvane::bench_support::LoadBenchServer load_server;
  // One listed peer, never dialled, so that the server runs its link admission.
  const auto seed = [](const korvane::db::MainDatabase& database) {
    korvane::server_link_persistence::CreateLinkedServerRequest create;
    create.hostname = "peer.example";
    create.port = 7000;
    create.password = korvane::protocol::SecretBytes("link-secret");
    create.remote_password = korvane::protocol::SecretBytes("remote-secret");
    create.authentication = korvane::server_link_persistence::LinkAuthMode::Password;
    create.reconnect_seconds = 30;
    return korvane::server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value();
  };
  const auto adjust = [](korvane::open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = "beta"; };
  if (!load_server.start("link-hello-memory", adjust, seed)) return 1;
  const pid_t pid = load_server.pid;
  const std::uint64_t idle = resident_kib(pid);

  const std::size_t first = std::max<std::size_t>(1, hellos / 10);
  const double cpu_before = korvane::bench_support::process_cpu_micros(pid);
  auto start = Clock::now();
  std::size_t failed = run_hellos(load_server.port, first, callers, 1);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  await_settled(pid);
  const std::uint64_t after_first = resident_kib(pid);
  start = Clock::now();
  failed += run_hellos(load_server.port, hellos - first, callers, 2);
  seconds += std::chrono::duration<double>(Clock::now() - start).count();
  await_settled(pid);
  const double cpu = korvane::bench_support::process_cpu_micros(pid) - cpu_before;
  const std::uint64_t after = resident_kib(pid);

  std::printf("hellos from unlisted hosts: %zu (%zu failed), %zu callers at once, %.0f/s\n", hellos, failed, callers,
              static_cast<double>(hellos) / seconds);
  std::printf("server processor time per hello: %.1f us\n", cpu / static_cast<double>(hellos));
  std::printf("resident memory: idle %llu KiB, after %zu hellos %llu KiB, after all %llu KiB\n",
              static_cast<unsigned long long>(idle), first, static_cast<unsigned long long>(after_first),
              static_cast<unsigned long long>(after));
  std::printf("ratio: %.3f (goal at most 1.05)\n",
              idle > 0 ? static_cast<double>(after) / static_cast<double>(idle) : 0.0);
  load_server.stop();
  return failed == 0 ? 0 : 1;
}

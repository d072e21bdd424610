// Load test of the client listener on the real binary: a data root listening on one loopback
// port, 10,000 connections opened that then stay idle (no first frame), and the server's
// resident memory per connection and accept rate. Not a Google Benchmark: the figures come from
// the server process, so it prints them itself.
//
//   korvane_connection_load_bench [connections]

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/schema/open_main_database.hpp"
#include "open_nap_settings/store/settings_save.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"
#include "loopback_client.hpp"
#include "server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane;
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t connections = asked > 0 ? asked : 10'000;  // other arguments are the benchmarks' own
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const auto root = std::filesystem::temp_directory_path() / ("korvane-load-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const std::uint16_t port = test_helpers::free_loopback_port();
  {
    ::umask(077);
    std::filesystem::create_directory(root);
    auto database = db::schema::open_main_database(root / "main.sqlite");
    if (!database) return std::fprintf(stderr, "open: %s\n", database.error().message().c_str()), 1;
    auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "load.example");
    if (!loaded) return std::fprintf(stderr, "settings: %s\n", std::string(loaded.error().message()).c_str()), 1;
    open_nap_settings::OpenNapSettings settings = loaded->settings;
    settings.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("127.0.0.1"), port}};
    settings.listen_ipv6 = false;
    settings.enable_trap_port = false;
    settings.max_sessions = 65535;
    settings.login_timeout = open_nap_settings::LoginTimeout{600, 0};
    auto saved = open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                           std::move(settings), "load-test");
    if (!saved) return std::fprintf(stderr, "save: %s\n", std::string(saved.error().message()).c_str()), 1;
  }

  test_helpers::ServerProcess process({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
  const pid_t server = process.pid();
  if (server <= 0 || !process.wait_for_err("Korvane Server", std::chrono::seconds(60))) {
    return std::fprintf(stderr, "the server did not start\n"), 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t rss_before = test_helpers::resident_kib(server);
  const std::size_t fds_before = test_helpers::open_descriptor_count(server);

  std::vector<int> clients;
  clients.reserve(connections);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < connections; ++i) {
    const int fd = test_helpers::connect_loopback(port);
    if (fd < 0) {
      std::fprintf(stderr, "connection %zu failed\n", i);
      break;
    }
    clients.push_back(fd);
  }
  const double connecting = std::chrono::duration<double>(Clock::now() - start).count();
  // Accepted once the server holds a descriptor for each.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t held = 0;
  while (Clock::now() < deadline && (held = test_helpers::open_descriptor_count(server) - fds_before) < clients.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t rss_after = test_helpers::resident_kib(server);

  std::printf("connections opened: %zu, accepted: %zu\n", clients.size(), held);
  std::printf("accept rate: %.0f connections/s (%.3f s; the connects returned after %.3f s)\n",
              static_cast<double>(held) / seconds, seconds, connecting);
  std::printf("resident memory: %llu KiB before, %llu KiB after: %.2f KiB per connection\n",
              static_cast<unsigned long long>(rss_before), static_cast<unsigned long long>(rss_after),
              held == 0 ? 0.0 : static_cast<double>(rss_after - rss_before) / static_cast<double>(held));

  for (const int fd : clients) ::close(fd);
  process.signal(SIGTERM);
  (void)process.finish();
  std::filesystem::remove_all(root);
  return 0;
}

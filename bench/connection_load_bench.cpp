// Load test of the client listener on the real binary: a data root listening on one loopback
// port, 10,000 connections opened that then stay idle (no first frame), and the server's
// resident memory per connection and accept rate. Not a Google Benchmark: the figures come from
// the server process, so it prints them itself.
//
//   korvane_connection_load_bench [connections]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/schema/open_main_database.hpp"
#include "open_nap_settings/store/settings_save.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn_server(const std::vector<std::string>& args, int* err_read) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> argv{KORVANE_SERVER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  *err_read = err[0];
  return pid;
}

bool wait_for_banner(int fd) {
  std::string text;
  char buffer[512];
  pollfd ready{fd, POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && text.find("Korvane Server") == std::string::npos) {
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.find("Korvane Server") != std::string::npos;
}

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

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
  const std::uint16_t port = free_loopback_port();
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

  int err = -1;
  const pid_t server = spawn_server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"}, &err);
  if (server < 0 || !wait_for_banner(err)) return std::fprintf(stderr, "the server did not start\n"), 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t rss_before = resident_kib(server);
  const std::size_t fds_before = open_descriptors(server);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::vector<int> clients;
  clients.reserve(connections);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "connection %zu failed\n", i);
      break;
    }
    clients.push_back(fd);
  }
  const double connecting = std::chrono::duration<double>(Clock::now() - start).count();
  // Accepted once the server holds a descriptor for each.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t held = 0;
  while (Clock::now() < deadline && (held = open_descriptors(server) - fds_before) < clients.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t rss_after = resident_kib(server);

  std::printf("connections opened: %zu, accepted: %zu\n", clients.size(), held);
  std::printf("accept rate: %.0f connections/s (%.3f s; the connects returned after %.3f s)\n",
              static_cast<double>(held) / seconds, seconds, connecting);
  std::printf("resident memory: %llu KiB before, %llu KiB after: %.2f KiB per connection\n",
              static_cast<unsigned long long>(rss_before), static_cast<unsigned long long>(rss_after),
              held == 0 ? 0.0 : static_cast<double>(rss_after - rss_before) / static_cast<double>(held));

  for (const int fd : clients) ::close(fd);
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  ::close(err);
  std::filesystem::remove_all(root);
  return 0;
}

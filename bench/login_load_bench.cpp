// Login load test of the real binary: 1,000 unregistered clients log in over loopback, and the
// server's login rate and resident memory per logged-in session are measured. The reference,
// measured in the same run on a second server of the same build, is the same number of idle
// connections (no first frame): their accept rate and memory per connection. Not a Google
// Benchmark: the figures come from the server processes, so it prints them itself.
//
//   korvane_login_load_bench [clients]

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
#include "loopback_client.hpp"
#include "server_process.hpp"

extern char** environ;

namespace {

using namespace korvane::lib::testing;
using Clock = std::chrono::steady_clock;

pid_t start_login_server(const std::vector<std::string>& args, int* err_read) {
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

// Reads the server's standard error until its start-up banner; keeps reading it afterwards is
// not needed, the pipe buffer takes the few lines a login run writes.
bool banner_seen(int fd) {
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

// A server of its own on a fresh data root that admits unregistered users.
struct BenchServer {
  std::filesystem::path root;
  std::uint16_t port = 0;
  pid_t pid = -1;
  int err = -1;

  bool start(const std::string& name) {
    using namespace korvane;
    root = std::filesystem::temp_directory_path() / ("korvane-login-load-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    port = free_loopback_port();
    ::umask(077);
    std::filesystem::create_directory(root);
    {
      auto database = db::schema::open_main_database(root / "main.sqlite");
      if (!database) return std::fprintf(stderr, "open: %s\n", database.error().message().c_str()), false;
      auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "load.example");
      if (!loaded) return std::fprintf(stderr, "settings: %s\n", std::string(loaded.error().message()).c_str()), false;
      open_nap_settings::OpenNapSettings settings = loaded->settings;
      settings.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("127.0.0.1"), port}};
      settings.listen_ipv6 = false;
      settings.enable_trap_port = false;
      settings.max_sessions = 65535;
      settings.login_timeout = open_nap_settings::LoginTimeout{600, 0};
      settings.allow_unregistered = true;
      settings.unregistered_level = 1;
      settings.reconnect_cooldown_enabled = false;
      auto saved = open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                             std::move(settings), "load-test");
      if (!saved) return std::fprintf(stderr, "save: %s\n", std::string(saved.error().message()).c_str()), false;
    }
    pid = start_login_server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"}, &err);
    if (pid < 0 || !banner_seen(err)) return std::fprintf(stderr, "the server did not start\n"), false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  }

  void stop() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err);
    std::filesystem::remove_all(root);
  }
};

std::string login_frame(std::size_t i) {
  char payload[96];
  const int length = std::snprintf(payload, sizeof payload, "load%05zu pw 6699 \"load-client 1.0\" 3", i);
  return le_frame(2, std::string_view(payload, static_cast<std::size_t>(length)));
}

// Whether the bytes read so far begin with a complete type-3 frame (the login acknowledgement).
bool acknowledged(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  const std::size_t length = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
  return bytes[2] == 3 && bytes[3] == 0 && bytes.size() >= 4 + length;
}

struct Figures {
  std::size_t done = 0;
  double seconds = 0;
  double kib_per_client = 0;
};

// The reference: idle connections, counted accepted by the server's descriptors.
Figures measure_idle_connections(BenchServer& server, std::size_t count) {
  Figures figures;
  const std::uint64_t before = resident_kib(server.pid);
  const std::size_t fds_before = open_descriptor_count(server.pid);
  std::vector<int> clients;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connect_loopback(server.port);
    if (fd < 0) break;
    clients.push_back(fd);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && open_descriptor_count(server.pid) - fds_before < clients.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.done = open_descriptor_count(server.pid) - fds_before;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t after = resident_kib(server.pid);
  figures.kib_per_client = figures.done == 0 ? 0 : static_cast<double>(after - before) / static_cast<double>(figures.done);
  for (const int fd : clients) ::close(fd);
  return figures;
}

// The logins: every client connects and sends its login at once, then the acknowledgements are
// collected; the sessions stay logged in while the memory is read.
Figures measure_logins(BenchServer& server, std::size_t count) {
  Figures figures;
  const std::uint64_t before = resident_kib(server.pid);
  std::vector<int> clients;
  std::vector<std::string> received(count);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connect_loopback(server.port);
    if (fd < 0) break;
    const std::string frame = login_frame(i);
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      ::close(fd);
      break;
    }
    clients.push_back(fd);
  }
  std::vector<bool> accepted(clients.size(), false);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  std::vector<pollfd> waiting;
  while (figures.done < clients.size() && Clock::now() < deadline) {
    waiting.clear();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!accepted[i]) waiting.push_back(pollfd{clients[i], POLLIN, 0});
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (std::size_t i = 0, w = 0; i < clients.size(); ++i) {
      if (accepted[i]) continue;
      const pollfd& ready = waiting[w++];
      if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(clients[i], chunk, sizeof chunk);
      if (got <= 0) {
        accepted[i] = true;  // refused or closed: counted out
        continue;
      }
      received[i].append(chunk, static_cast<std::size_t>(got));
      if (acknowledged(received[i])) {
        accepted[i] = true;
        ++figures.done;
      }
    }
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t after = resident_kib(server.pid);
  figures.kib_per_client = figures.done == 0 ? 0 : static_cast<double>(after - before) / static_cast<double>(figures.done);
  for (const int fd : clients) ::close(fd);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t count = asked > 0 ? asked : 1'000;  // other arguments are the benchmarks' own
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  BenchServer reference;
  if (!reference.start("idle")) return 1;
  const Figures idle = measure_idle_connections(reference, count);
  reference.stop();

  BenchServer server;
  if (!server.start("login")) return 1;
  const Figures logins = measure_logins(server, count);
  server.stop();

  const double login_rate = logins.seconds > 0 ? static_cast<double>(logins.done) / logins.seconds : 0;
  const double accept_rate = idle.seconds > 0 ? static_cast<double>(idle.done) / idle.seconds : 0;
  std::printf("logins: %zu of %zu accepted in %.3f s: %.0f logins/s\n", logins.done, count, logins.seconds, login_rate);
  std::printf("reference: %zu idle connections accepted in %.3f s: %.0f connections/s; login rate %.2f times that\n",
              idle.done, idle.seconds, accept_rate, accept_rate > 0 ? login_rate / accept_rate : 0.0);
  std::printf("memory: %.2f KiB per logged-in session, %.2f KiB per idle connection: %.2f times that\n",
              logins.kib_per_client, idle.kib_per_client,
              idle.kib_per_client > 0 ? logins.kib_per_client / idle.kib_per_client : 0.0);
  return logins.done == count ? 0 : 1;
}

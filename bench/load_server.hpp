#pragma once
// The server of a load benchmark: the real binary of the same build on a fresh data root that
// listens on one loopback port and admits unregistered users (level User), started and stopped
// by the benchmark itself.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/schema/open_main_database.hpp"
#include "open_nap_settings/store/settings_save.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"
#include "loopback_client.hpp"

extern char** environ;

namespace korvane::bench {

using namespace korvane::lib::testing;
using LoadClock = std::chrono::steady_clock;

inline pid_t start_load_server(const std::vector<std::string>& args, int* err_read) {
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
inline bool banner_seen(int fd) {
  std::string text;
  char buffer[512];
  pollfd ready{fd, POLLIN, 0};
  const auto deadline = LoadClock::now() + std::chrono::seconds(60);
  while (LoadClock::now() < deadline && text.find("Korvane Server") == std::string::npos) {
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
    root = std::filesystem::temp_directory_path() / ("korvane-" + name + "-" + std::to_string(::getpid()));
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
    pid = start_load_server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"}, &err);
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

}  // namespace korvane::bench

#pragma once
// The real binary on a fresh data root of its own for the load benchmarks: one loopback client
// port, unregistered users admitted at level User, the settings changed further by the caller,
// standard error read up to the start-up banner.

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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/schema/open_main_database.hpp"
#include "loopback_client.hpp"
#include "open_nap_settings/store/settings_save.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"

extern char** environ;

namespace korvane::bench_support {

inline pid_t spawn_load_server(const std::vector<std::string>& args, int* err_read) {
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

// Reads the server's standard error until its start-up banner; the pipe buffer takes the few
// lines a run writes afterwards.
inline bool load_server_banner_seen(int fd) {
  std::string text;
  char buffer[512];
  pollfd ready{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && text.find("Korvane Server") == std::string::npos) {
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.find("Korvane Server") != std::string::npos;
}

struct LoadBenchServer {
  std::filesystem::path root;
  std::uint16_t port = 0;
  pid_t pid = -1;
  int err = -1;

  // `name` tells the data roots of one run apart; `adjust` changes the settings further.
  bool start(const std::string& name, const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust = {}) {
    root = std::filesystem::temp_directory_path() / ("korvane-load-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    port = test_helpers::free_loopback_port();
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
      if (adjust) adjust(settings);
      auto saved = open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                             std::move(settings), "load-test");
      if (!saved) return std::fprintf(stderr, "save: %s\n", std::string(saved.error().message()).c_str()), false;
    }
    pid = spawn_load_server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"}, &err);
    if (pid < 0 || !load_server_banner_seen(err)) return std::fprintf(stderr, "the server did not start\n"), false;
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

}  // namespace korvane::bench_support

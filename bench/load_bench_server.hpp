#pragma once
// The real binary on a fresh data root of its own for the load benchmarks: one loopback client
// port, unregistered users admitted at level User, the settings changed further by the caller,
// standard error read up to the start-up banner and drained from then on by a thread of its own.
// KORVANE_LOAD_BENCH_SERVER names another build's korvane-server to run instead of this build's
// (to measure the build before a change); a benchmark that runs both in one process names the
// binary itself (`binary`).

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "storage/accounts/account_registration.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "binary/server_process.hpp"

namespace korvane::bench_support {

// The processor time (microseconds) and voluntary context switches of the server's live threads,
// in all and of those whose name starts with "korvane-op" (the operation log's file and store
// threads), read from /proc; threads that already exited are not counted.
struct ThreadFigures {
  double cpu_micros = 0;
  double switches = 0;
  double log_cpu_micros = 0;
  double log_switches = 0;
};

// The whole process's processor time (user and system) in microseconds, from /proc/<pid>/stat:
// every thread's, the ended ones' too, unlike a sum over the live threads, which drops a thread
// that ends between two readings; 0 when /proc cannot tell.
inline double process_cpu_micros(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int at = 3; at <= 15 && fields >> field; ++at) {
    if (at == 14 || at == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server's processor time so far, in microseconds: the run time of its live threads from
// /proc/<pid>/task/*/schedstat, counted in nanoseconds (the clock ticks of /proc/<pid>/stat are
// too coarse for a short block of operations).
inline double server_run_micros(pid_t pid) {
  double nanos = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double run = 0;
    if (schedstat >> run) nanos += run;
  }
  return nanos / 1e3;
}

inline ThreadFigures server_thread_figures(pid_t pid) {
  ThreadFigures figures;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const bool log_thread = text.compare(open + 1, 10, "korvane-op") == 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int at = 3; at <= 15 && fields >> field; ++at) {
      if (at == 14 || at == 15) ticks += std::strtod(field.c_str(), nullptr);
    }
    const double cpu = ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status(task.path() / "status");
    double switches = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::strtod(line.c_str() + 24, nullptr);
    }
    figures.cpu_micros += cpu;
    figures.switches += switches;
    if (log_thread) {
      figures.log_cpu_micros += cpu;
      figures.log_switches += switches;
    }
  }
  return figures;
}

// The count given as the program's argument `at` (1 for the first); the fallback when it is
// missing, 0 or not a number.
inline std::size_t count_argument(int argc, char** argv, int at, std::size_t fallback) {
  const std::size_t value = argc > at ? std::strtoul(argv[at], nullptr, 10) : 0;
  return value > 0 ? value : fallback;
}

// Rounds a second of `round` (given the round's index) run that many times one after another;
// 0 when a round fails, with a line saying which.
template <class Round>
double rounds_per_second(std::size_t rounds, Round round) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < rounds; ++i) {
    if (!round(i)) {
      std::fprintf(stderr, "round %zu failed\n", i);
      return 0;
    }
  }
  return static_cast<double>(rounds) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An account of the data root a benchmark seeds (its users log in with the password given).
inline bool store_bench_account(const db::MainDatabase& database, const std::string& name, const std::string& password,
                                std::uint8_t level) {
  accounts::AccountWrite write;
  write.level = level;
  write.username = name;
  write.credential = protocol::SecretBytes(protocol::Bytes::copy_of(password));
  write.created_by = "bench";
  write.last_set_by = "bench";
  write.new_id = db::random_uuid_v4().value_or(db::RowId{1});
  return accounts::register_or_update_account(database, write).has_value();
}

struct LoadBenchServer {
  std::filesystem::path root;
  // The client port, and one a caller may give the console (admin_port = admin_port_held.port()),
  // held while the benchmark runs so that nothing else takes them before the server binds them.
  test_helpers::ReservedPort client_port_held;
  test_helpers::ReservedPort admin_port_held;
  std::uint16_t port = 0;
  // The console's port on 127.0.0.1; 0 lets the system choose one that nobody is told.
  std::uint16_t admin_port = 0;
  pid_t pid = -1;
  // The korvane-server to run; empty: KORVANE_LOAD_BENCH_SERVER's, else this build's.
  std::string binary;
  std::optional<test_helpers::ServerProcess> process;
  // Reads the server's output while it runs: a login can write a diagnostic line, and a pipe
  // left full (64 KiB, about 2,000 logins) would hold every io thread in its write.
  std::thread drain;
  std::atomic<bool> draining{false};

  // `name` tells the data roots of one run apart; `adjust` changes the settings further; `seed`
  // writes what else the run needs into the database before the server starts (false: give up).
  bool start(const std::string& name, const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust = {},
             const std::function<bool(const db::MainDatabase&)>& seed = {}) {
    root = std::filesystem::temp_directory_path() / ("korvane-load-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    port = client_port_held.port();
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
      // Many logins from one address at once: no cooldown, no cap on an address's connections
      // or on new logins a minute.
      settings.reconnect_cooldown_enabled = false;
      settings.max_connections_per_ip = 0;
      settings.max_new_logins_per_minute = 0;
      if (adjust) adjust(settings);
      auto saved = open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                             std::move(settings), "load-test");
      if (!saved) return std::fprintf(stderr, "save: %s\n", std::string(saved.error().message()).c_str()), false;
      if (seed && !seed(*database)) return std::fprintf(stderr, "seed: the database was not prepared\n"), false;
    }
    // The pipes hold the few lines a run writes after the banner.
    const char* other = std::getenv("KORVANE_LOAD_BENCH_SERVER");
    process.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                             "127.0.0.1:" + std::to_string(admin_port)},
                    !binary.empty()                      ? binary.c_str()
                    : other != nullptr && *other != '\0' ? other
                                                         : test_helpers::server_binary());
    pid = process->pid();
    if (pid <= 0 || !process->wait_for_err("Korvane Server", std::chrono::seconds(60))) {
      return std::fprintf(stderr, "the server did not start\n"), false;
    }
    draining = true;
    drain = std::thread([this] {
      while (draining) {
        // Nothing ever ends with this text: each call reads for up to 100 ms. At end of input
        // (the server gone) it returns at once, so the pause keeps the loop from spinning.
        if (!process->wait_for_err("\n\x01", std::chrono::milliseconds(100))) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  }

  void stop() {
    draining = false;
    if (drain.joinable()) drain.join();
    process->signal(SIGTERM);
    (void)process->finish();
    process.reset();
    std::filesystem::remove_all(root);
  }
};

}  // namespace korvane::bench_support

#pragma once
// What the benchmarks that compare the console's HTTP with Debian's nginx share: running a
// program from the PATH, wrk's answered-requests figure for one URL, and a scratch nginx that
// serves given files on a loopback port. Both programs come from scripts/bench.sh; a benchmark
// asks on_path first and skips its comparison without them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace korvane::bench_support {

// Runs a program found on the PATH and returns its standard output, or nothing when it could
// not be started or failed.
inline std::optional<std::string> run_program(const std::vector<std::string>& args) {
  std::array<int, 2> pipe_ends{};
  if (::pipe(pipe_ends.data()) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string out;
  std::array<char, 4096> buffer{};
  for (ssize_t n; spawned == 0 && (n = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

inline bool on_path(const char* program) {
  return run_program({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).has_value();
}

// How wrk drives one URL.
struct WrkLoad {
  const char* threads = "2";
  const char* connections = "4";
  const char* seconds = "5s";
};

// wrk's figure for the URL, with the extra header when one is given: the requests per second
// that were answered 2xx (a refusal is counted out), and how many were not.
struct WrkFigure {
  double ok_per_second = 0;
  std::uint64_t refused = 0;
};
inline std::optional<WrkFigure> wrk_rate(const WrkLoad& load, const std::string& url, const std::string& header = {}) {
  std::vector<std::string> args{"wrk", "-t", load.threads, "-c", load.connections, "-d", load.seconds};
  if (!header.empty()) args.insert(args.end(), {"-H", header});
  args.push_back(url);
  const auto out = run_program(args);
  if (!out) return std::nullopt;
  const auto number_after = [&](std::string_view label) -> std::optional<double> {
    const auto at = out->find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(out->substr(at + label.size()));
  };
  const auto rate = number_after("Requests/sec:");
  const auto total_at = out->find(" requests in ");
  if (!rate || total_at == std::string::npos) {
    std::fprintf(stderr, "wrk %s:\n%s\n", url.c_str(), out->c_str());
    return std::nullopt;
  }
  const double total = std::stod(out->substr(out->rfind('\n', total_at) + 1));
  const double refused = number_after("Non-2xx or 3xx responses:").value_or(0);
  if (total <= 0) return std::nullopt;
  return WrkFigure{*rate * (total - refused) / total, static_cast<std::uint64_t>(refused)};
}

// nginx as Debian sets it up (one worker per core), serving the given files (path under the
// root, bytes) from a scratch prefix that it removes again.
class ScratchNginx {
 public:
  ScratchNginx(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& files)
      : prefix_(std::filesystem::temp_directory_path() / ("korvane-nginx-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(prefix_);
    std::filesystem::create_directories(prefix_ / "www");
    std::filesystem::create_directories(prefix_ / "logs");
    for (const auto& [path, bytes] : files) {
      const std::filesystem::path file = prefix_ / "www" / std::filesystem::path(path).relative_path();
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << bytes;
    }
    std::ofstream(prefix_ / "nginx.conf")
        << "worker_processes auto;\ndaemon off;\nerror_log " << (prefix_ / "logs" / "error.log").native()
        << ";\npid " << (prefix_ / "nginx.pid").native() << ";\n"
        << (::geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 1024; }\n"
        << "http { access_log off; sendfile on; keepalive_requests 100000;\n"
        << "  client_body_temp_path " << (prefix_ / "body").native() << ";\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << (prefix_ / "www").native() << "; } }\n";
    const std::string conf = (prefix_ / "nginx.conf").native();
    const std::string dir = prefix_.native();
    std::vector<char*> argv{const_cast<char*>("nginx"), const_cast<char*>("-p"), const_cast<char*>(dir.c_str()),
                            const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), nullptr};
    // Its output goes nowhere: a pipe it inherited would outlive the benchmark.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "nginx", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ScratchNginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(prefix_);
  }
  ScratchNginx(const ScratchNginx&) = delete;
  ScratchNginx& operator=(const ScratchNginx&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  std::filesystem::path prefix_;
  pid_t pid_ = -1;
};

}  // namespace korvane::bench_support

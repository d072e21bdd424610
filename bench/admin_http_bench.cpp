// The console's HTTP over the real binary, password sign-in on:
// - the sign-in round trip (POST /api/v1/auth/login, one Argon2id verification on the server's
//   blocking pool) against one in-process Argon2id verification with the server's parameters;
// - requests per second of a signed-in GET /api/v1/auth/session (the session check and the
//   credential re-read on the blocking pool in every request) against Debian's nginx serving a
//   1 KB file on loopback, both driven by the same wrk command in the same run. This part needs
//   wrk and nginx on the PATH (scripts/bench.sh installs them) and is skipped without them.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/security/password_hash.hpp"
#include "bench_support.hpp"
#include "load_bench_server.hpp"
#include "loopback_http.hpp"
#include "time_reporter.hpp"

extern char** environ;

namespace {

using namespace korvane;
using bench_support::fail;
using test_helpers::HttpAnswer;
using test_helpers::http_request;

constexpr const char* kPassword = "bench-console-password";
// As many connections as the server takes credential re-reads at once: a request beyond them is
// answered 503 at once, by design, and would measure the refusal.
constexpr const char* kWrkThreads = "2";
constexpr const char* kWrkConnections = "4";
constexpr const char* kWrkSeconds = "5s";

// The server with its console on a known port and the password turned on.
struct Console {
  bench_support::LoadBenchServer server;

  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(server.admin_port); }

  HttpAnswer post(std::string_view target, std::vector<std::string> headers, std::string_view body) {
    headers.push_back(origin());
    headers.push_back("Content-Type: application/json");
    return http_request(server.admin_port, "POST", target, headers, body);
  }

  Console() {
    server.admin_port = test_helpers::free_loopback_port();
    if (!server.start("admin-http")) fail("server start");
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (http_request(server.admin_port, "GET", "/api/v1/ready").status != 0) break;
      ::usleep(100'000);
    }
    const HttpAnswer turned_on = http_request(
        server.admin_port, "PUT", "/api/v1/admin/settings/admin-access",
        {origin(), "Content-Type: application/json"},
        std::string(R"({"exposure":"loopback","passwordEnabled":true,"username":"admin","password":")") +
            kPassword + "\"}");
    if (turned_on.status != 200) fail("turning the password on");
  }
  ~Console() { server.stop(); }

  struct SignedIn {
    std::string cookie;  // "Cookie: ..."
    std::string csrf;    // "x-korvane-csrf: ..."
  };
  std::optional<SignedIn> sign_in() {
    const HttpAnswer answer =
        post("/api/v1/auth/login", {}, std::string(R"({"username":"admin","password":")") + kPassword + "\"}");
    const auto set_cookie = answer.header("set-cookie");
    const auto token_at = answer.body.find("\"csrfToken\":\"");
    if (answer.status != 200 || !set_cookie || token_at == std::string::npos) return std::nullopt;
    return SignedIn{"Cookie: " + set_cookie->substr(0, set_cookie->find(';')),
                    "x-korvane-csrf: " + answer.body.substr(token_at + 13, 64)};
  }
  // Sessions are capped: each sign-in of the benchmark ends its session again.
  void sign_out(const SignedIn& session) {
    if (post("/api/v1/auth/logout", {session.cookie, session.csrf}, "").status != 204) fail("sign-out");
  }
};

Console& console() {
  static Console made;
  return made;
}

void BM_Argon2idVerification(benchmark::State& state) {
  auto hash = security::hash_password(std::string_view(kPassword));
  if (!hash) fail("hash");
  const protocol::SecretBytes password{std::string_view(kPassword)};
  for (auto _ : state) {
    auto matched = security::verify_password_hash(*hash, password);
    if (!matched || !*matched) fail("verify");
  }
}
BENCHMARK(BM_Argon2idVerification)->UseRealTime()->MinTime(2.0);

void BM_ConsoleSignIn(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) {
    const auto session = c.sign_in();
    if (!session) fail("sign-in");
    state.PauseTiming();
    c.sign_out(*session);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConsoleSignIn)->UseRealTime()->MinTime(2.0);

// Runs a program found on the PATH and returns its standard output, or nothing when it could
// not be started or failed.
std::optional<std::string> run_program(const std::vector<std::string>& args) {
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

bool on_path(const char* program) {
  return run_program({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).has_value();
}

// wrk's figure for the URL, with the extra header when one is given: the requests per second
// that were answered 2xx (a refusal is counted out), and how many were not.
struct WrkFigure {
  double ok_per_second = 0;
  std::uint64_t refused = 0;
};
std::optional<WrkFigure> wrk_rate(const std::string& url, const std::string& header = {}) {
  std::vector<std::string> args{"wrk", "-t", kWrkThreads, "-c", kWrkConnections, "-d", kWrkSeconds};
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

// nginx as Debian sets it up (one worker per core), serving one 1 KB file from a scratch prefix.
class ScratchNginx {
 public:
  explicit ScratchNginx(std::uint16_t port)
      : prefix_(std::filesystem::temp_directory_path() / ("korvane-nginx-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(prefix_);
    std::filesystem::create_directories(prefix_ / "www");
    std::filesystem::create_directories(prefix_ / "logs");
    std::ofstream(prefix_ / "www" / "one.html") << std::string(1024, 'k');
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
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ScratchNginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(prefix_);
  }
  bool started() const { return pid_ > 0; }

 private:
  std::filesystem::path prefix_;
  pid_t pid_ = -1;
};

void report_wrk_ratio() {
  if (!on_path("wrk") || !on_path("nginx")) {
    std::printf("\nwrk or nginx is not installed: the requests-per-second comparison is skipped\n");
    return;
  }
  Console& c = console();
  const auto session = c.sign_in();
  if (!session) fail("sign-in for wrk");
  const auto korvane = wrk_rate("http://127.0.0.1:" + std::to_string(c.server.admin_port) + "/api/v1/auth/session",
                                session->cookie);
  const std::uint16_t nginx_port = test_helpers::free_loopback_port();
  ScratchNginx nginx(nginx_port);
  if (!nginx.started()) fail("nginx start");
  std::optional<WrkFigure> reference;
  for (int attempt = 0; attempt < 50 && !reference; ++attempt) {
    ::usleep(100'000);
    if (http_request(nginx_port, "GET", "/one.html").status == 200) {
      reference = wrk_rate("http://127.0.0.1:" + std::to_string(nginx_port) + "/one.html");
    }
  }
  if (!korvane || !reference || reference->ok_per_second <= 0) {
    std::printf("\nthe requests-per-second comparison failed (wrk's output is on standard error)\n");
    c.sign_out(*session);
    return;
  }
  std::printf("\nsigned-in GET /api/v1/auth/session: %.0f answered requests/s (%llu refused);"
              " nginx, 1 KB file: %.0f requests/s; ratio %.3f (goal at least 0.3; wrk -t %s -c %s -d %s)\n",
              korvane->ok_per_second, static_cast<unsigned long long>(korvane->refused), reference->ok_per_second,
              korvane->ok_per_second / reference->ok_per_second, kWrkThreads, kWrkConnections, kWrkSeconds);
  c.sign_out(*session);
}

class RatioReporter : public bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto hash = seconds_.find("BM_Argon2idVerification/min_time:2.000/real_time");
    const auto sign_in = seconds_.find("BM_ConsoleSignIn/min_time:2.000/real_time");
    if (hash == seconds_.end() || sign_in == seconds_.end() || hash->second <= 0) return;
    std::printf("\nsign-in %.1f ms against one Argon2id verification %.1f ms: ratio %.2f (goal at most 1.2)\n",
                sign_in->second * 1e3, hash->second * 1e3, sign_in->second / hash->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report_wrk_ratio();
  benchmark::Shutdown();
  return 0;
}

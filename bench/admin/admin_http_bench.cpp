// The console's HTTP over the real binary, password sign-in on:
// - the sign-in round trip (POST /api/v1/auth/login, one Argon2id verification on the server's
//   blocking pool) against one in-process Argon2id verification with the server's parameters,
//   one of each in turn, round after round (the order swapped every round), so that both see
//   the same load and clock speed; medians of the rounds;
// - requests per second of a signed-in GET /api/v1/auth/session (the session check and the
//   credential re-read on the blocking pool in every request) against Debian's nginx serving a
//   1 KB file on loopback, both driven by the same wrk command in the same run. This part needs
//   wrk and nginx on the PATH (scripts/bench.sh installs them) and is skipped without them.
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_admin_http_bench [rounds]   (100 rounds unless given)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/security/password_hash.hpp"
#include "bench_support.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_http.hpp"
#include "wrk_nginx.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using test_helpers::HttpAnswer;
using test_helpers::http_request;
using bench_support::on_path;
using bench_support::ScratchNginx;
using bench_support::WrkFigure;

constexpr const char* kPassword = "bench-console-password";
// As many connections as the server takes credential re-reads at once: a request beyond them is
// answered 503 at once, by design, and would measure the refusal.
constexpr bench_support::WrkLoad kWrk{"2", "4", "5s"};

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
    server.admin_port = server.admin_port_held.port();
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

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report_sign_in_ratio(int rounds) {
  Console& c = console();
  auto hash = security::hash_password(std::string_view(kPassword));
  if (!hash) fail("hash");
  const protocol::SecretBytes password{std::string_view(kPassword)};
  const auto verify = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto matched = security::verify_password_hash(*hash, password);
    if (!matched || !*matched) fail("verify");
    return millis_since(start);
  };
  const auto sign_in = [&] {
    const auto start = std::chrono::steady_clock::now();
    const auto session = c.sign_in();
    const double ms = millis_since(start);
    if (!session) fail("sign-in");
    c.sign_out(*session);
    return ms;
  };
  // One of each first: the first verification of a thread and the first sign-in of a server
  // pay for memory that the rest reuse.
  (void)verify();
  (void)sign_in();
  const auto turns = bench_support::alternate_rounds(rounds, sign_in, verify);
  std::printf("sign-in %.1f ms against one Argon2id verification %.1f ms (medians of %d rounds, one of each in "
              "turn): ratio %.2f (goal at most 1.2); the rounds' own ratios %.2f to %.2f, median %.2f\n",
              turns.first, turns.second, rounds, turns.first / turns.second, turns.low_ratio, turns.high_ratio,
              turns.median_ratio);
}

void report_wrk_ratio() {
  if (!on_path("wrk") || !on_path("nginx")) {
    std::printf("\nwrk or nginx is not installed: the requests-per-second comparison is skipped\n");
    return;
  }
  Console& c = console();
  const auto session = c.sign_in();
  if (!session) fail("sign-in for wrk");
  const auto korvane = bench_support::wrk_rate(kWrk, "http://127.0.0.1:" + std::to_string(c.server.admin_port) + "/api/v1/auth/session",
                                session->cookie);
  const test_helpers::ReservedPort nginx_held;
  const std::uint16_t nginx_port = nginx_held.port();
  ScratchNginx nginx(nginx_port, {{"one.html", std::string(1024, 'k')}});
  if (!nginx.started()) fail("nginx start");
  std::optional<WrkFigure> reference;
  for (int attempt = 0; attempt < 50 && !reference; ++attempt) {
    ::usleep(100'000);
    if (http_request(nginx_port, "GET", "/one.html").status == 200) {
      reference = bench_support::wrk_rate(kWrk, "http://127.0.0.1:" + std::to_string(nginx_port) + "/one.html");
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
              korvane->ok_per_second / reference->ok_per_second, kWrk.threads, kWrk.connections, kWrk.seconds);
  c.sign_out(*session);
}

}  // namespace

int main(int argc, char** argv) {
  const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
  report_sign_in_ratio(asked > 0 ? asked : 100);
  report_wrk_ratio();
  return 0;
}

// The browser console over the real binary, password sign-in on, against Debian's nginx on
// loopback in the same run:
// - static asset requests per second: wrk on the console's hashed app script, against nginx
//   serving the same bytes at the same path (goal: at least 0.5 of nginx);
// - time to the sign-in form in headless Chromium (a fresh browser context each time, so nothing
//   is cached), against loading a 1 KB static page from the nginx of the same run (goal: at most
//   3 times that).
// Rounds alternate the two sides; each figure is printed per round and as a range.
// KORVANE_CONSOLE_BENCH_ROUNDS sets the rounds (3). Needs wrk and nginx on the PATH, and for the
// browser part chromium, node and the browser tests' playwright-core (scripts/bench.sh installs
// them); a part whose tools are missing says so and is skipped.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_http.hpp"
#include "wrk_nginx.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using bench_support::on_path;
using test_helpers::HttpAnswer;
using test_helpers::http_request;

constexpr bench_support::WrkLoad kWrk{"2", "8", "5s"};

int rounds() {
  const char* given = std::getenv("KORVANE_CONSOLE_BENCH_ROUNDS");
  const int n = given != nullptr ? std::atoi(given) : 0;
  return n > 0 ? n : 3;
}

std::string url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

void print_range(const char* what, const std::vector<double>& values, const char* unit) {
  if (values.empty()) return;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::printf("  %s: %.*f to %.*f%s over %zu rounds\n", what, *high >= 100 ? 0 : 2, *low, *high >= 100 ? 0 : 2, *high,
              unit, values.size());
}

// The console page and the app script it names, as the server answers them.
struct ConsoleAsset {
  std::string path;
  std::string body;
};
ConsoleAsset find_app_script(std::uint16_t admin_port) {
  const HttpAnswer page = http_request(admin_port, "GET", "/admin/");
  std::smatch found;
  static const std::regex kScript(R"re(src="(/assets/app\.[0-9a-f]{16}\.js)")re");
  if (page.status != 200 || !std::regex_search(page.body, found, kScript)) fail("the console page names no app script");
  const std::string path = found[1];
  const HttpAnswer script = http_request(admin_port, "GET", path);
  if (script.status != 200 || script.body.empty()) fail("the app script");
  return {path, script.body};
}

void compare_asset_rates(std::uint16_t admin_port, std::uint16_t nginx_port, const ConsoleAsset& asset) {
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  for (int round = 0; round < rounds(); ++round) {
    // Alternate which side goes first.
    std::optional<bench_support::WrkFigure> a;
    std::optional<bench_support::WrkFigure> b;
    if (round % 2 == 0) {
      a = bench_support::wrk_rate(kWrk, url(admin_port, asset.path));
      b = bench_support::wrk_rate(kWrk, url(nginx_port, asset.path));
    } else {
      b = bench_support::wrk_rate(kWrk, url(nginx_port, asset.path));
      a = bench_support::wrk_rate(kWrk, url(admin_port, asset.path));
    }
    if (!a || !b || b->ok_per_second <= 0 || a->refused != 0) {
      std::printf("round %d: wrk failed (its output is on standard error)\n", round + 1);
      return;
    }
    ours.push_back(a->ok_per_second);
    theirs.push_back(b->ok_per_second);
    ratios.push_back(a->ok_per_second / b->ok_per_second);
    std::printf("round %d: console asset %.0f requests/s, nginx %.0f requests/s, ratio %.3f\n", round + 1,
                a->ok_per_second, b->ok_per_second, ratios.back());
  }
  std::printf("static asset %s (%zu bytes), wrk -t %s -c %s -d %s:\n", asset.path.c_str(), asset.body.size(),
              kWrk.threads, kWrk.connections, kWrk.seconds);
  print_range("console", ours, " requests/s");
  print_range("nginx", theirs, " requests/s");
  print_range("ratio (goal at least 0.5)", ratios, "");
}

// The browser part's tools, or why it cannot run.
std::optional<std::string> browser_missing() {
  if (!on_path("chromium")) return "chromium is not installed";
  if (!on_path("node")) return "node is not installed";
  const std::string modules = std::string(KORVANE_BROWSER_TESTS_DIR) + "/node_modules/playwright-core";
  if (::access(modules.c_str(), R_OK) != 0) return "playwright-core is not installed in " KORVANE_BROWSER_TESTS_DIR;
  return std::nullopt;
}

void compare_sign_in_time(std::uint16_t admin_port, std::uint16_t nginx_port) {
  if (const auto missing = browser_missing()) {
    std::printf("\n%s: the time to the sign-in form is skipped\n", missing->c_str());
    return;
  }
  const auto out = bench_support::run_program({"node", KORVANE_CONSOLE_TIMING_SCRIPT, url(admin_port, "/admin/"),
                                               url(nginx_port, "/one.html"), std::to_string(rounds())});
  if (!out) {
    std::printf("\nthe browser timing script failed (its output is on standard error)\n");
    return;
  }
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  std::istringstream lines(*out);
  for (std::string word; lines >> word;) {
    if (word != "round") continue;
    int number = 0;
    double console_ms = 0;
    double page_ms = 0;
    std::string console_word;
    std::string page_word;
    lines >> number >> console_word >> console_ms >> page_word >> page_ms;
    if (console_word != "sign-in" || page_word != "page" || page_ms <= 0) break;
    ours.push_back(console_ms);
    theirs.push_back(page_ms);
    ratios.push_back(console_ms / page_ms);
    std::printf("round %zu: sign-in form %.1f ms, 1 KB page %.1f ms, ratio %.2f\n", ours.size(), console_ms, page_ms,
                ratios.back());
  }
  if (ours.empty()) {
    std::printf("\nthe browser timing gave no round:\n%s\n", out->c_str());
    return;
  }
  std::printf("time to the sign-in form in headless chromium (fresh context, nothing cached):\n");
  print_range("sign-in form", ours, " ms");
  print_range("1 KB static page", theirs, " ms");
  print_range("ratio (goal at most 3)", ratios, "");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!on_path("wrk") || !on_path("nginx")) {
    std::printf("wrk or nginx is not installed: the console benchmark is skipped\n");
    return 0;
  }
  bench_support::LoadBenchServer server;
  server.admin_port = server.admin_port_held.port();
  if (!server.start("console-assets")) fail("server start");
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (http_request(server.admin_port, "GET", "/api/v1/ready").status != 0) break;
    ::usleep(100'000);
  }
  const std::string origin = "Origin: " + url(server.admin_port, "");
  const HttpAnswer turned_on = http_request(
      server.admin_port, "PUT", "/api/v1/admin/settings/admin-access", {origin, "Content-Type: application/json"},
      R"({"exposure":"loopback","passwordEnabled":true,"username":"admin","password":"bench-console"})");
  if (turned_on.status != 200) fail("turning the password on");

  const ConsoleAsset asset = find_app_script(server.admin_port);
  const test_helpers::ReservedPort nginx_held;
  const std::uint16_t nginx_port = nginx_held.port();
  bench_support::ScratchNginx nginx(nginx_port, {{asset.path, asset.body}, {"one.html", std::string(1024, 'k')}});
  if (!nginx.started()) fail("nginx start");
  bool answered = false;
  for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
    ::usleep(100'000);
    answered = http_request(nginx_port, "GET", "/one.html").status == 200;
  }
  if (!answered) fail("nginx never answered");

  compare_asset_rates(server.admin_port, nginx_port, asset);
  compare_sign_in_time(server.admin_port, nginx_port);
  server.stop();
  return 0;
}

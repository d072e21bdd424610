// The settings families over the real binary, loopback bypass (no password), one request per
// connection as the console's helpers send them:
// - a GET of the login family (the record load on the blocking pool, then the family revision
//   layer: the reply parsed, its revision hashed, written again with sorted keys) against a GET
//   of the admin-access settings, which no layer rewrites, in the same run (goal at most 1.2);
// - a login PUT (body read, If-Match, load, change, the revision-checked save in one transaction
//   and the apply to the running service, then the layer) against the login GET (goal at most 3).

#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "load_bench_server.hpp"
#include "loopback_http.hpp"
#include "time_reporter.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using test_helpers::HttpAnswer;
using test_helpers::http_request;

constexpr std::string_view kLoginPath = "/api/v1/admin/settings/login";
constexpr std::string_view kAdminAccessPath = "/api/v1/admin/settings/admin-access";

struct Console {
  bench_support::LoadBenchServer server;

  Console() {
    server.admin_port = test_helpers::free_loopback_port();
    if (!server.start("settings-families")) fail("server start");
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (http_request(server.admin_port, "GET", "/api/v1/ready").status != 0) break;
      ::usleep(100'000);
    }
  }
  ~Console() { server.stop(); }

  HttpAnswer get(std::string_view path) { return http_request(server.admin_port, "GET", path); }
  HttpAnswer put_login(const std::string& revision, std::string_view body) {
    return http_request(server.admin_port, "PUT", kLoginPath,
                        {"Origin: http://127.0.0.1:" + std::to_string(server.admin_port),
                         "Content-Type: application/json", "If-Match: \"" + revision + "\""},
                        body);
  }
};

Console& console() {
  static Console made;
  return made;
}

std::string revision_of(const HttpAnswer& answer) {
  const auto at = answer.body.find("\"revision\":");
  if (at == std::string::npos) return "";
  const auto start = at + 11;
  return answer.body.substr(start, answer.body.find_first_not_of("0123456789", start) - start);
}

void BM_AdminAccessGet(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) {
    if (c.get(kAdminAccessPath).status != 200) fail("admin-access GET");
  }
}
BENCHMARK(BM_AdminAccessGet)->UseRealTime()->MinTime(2.0);

void BM_TrackedLoginGet(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) {
    if (c.get(kLoginPath).status != 200) fail("login GET");
  }
}
BENCHMARK(BM_TrackedLoginGet)->UseRealTime()->MinTime(2.0);

// Two documents in turn, so that every save changes the record; each PUT's reply gives the next
// family revision.
void BM_LoginPut(benchmark::State& state) {
  Console& c = console();
  constexpr std::string_view kBodies[] = {
      R"({"allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":false,)"
      R"("unregisteredLevel":"user","commonPasswordEnabled":false,"commonPassword":""})",
      R"({"allowUnregistered":true,"allowTwoByteUsername":true,"multiLoginEnabled":false,)"
      R"("unregisteredLevel":"user","commonPasswordEnabled":false,"commonPassword":""})",
  };
  std::string revision = revision_of(c.get(kLoginPath));
  std::size_t turn = 0;
  for (auto _ : state) {
    const HttpAnswer saved = c.put_login(revision, kBodies[turn++ % 2]);
    if (saved.status != 200) fail("login PUT");
    revision = revision_of(saved);
  }
}
BENCHMARK(BM_LoginPut)->UseRealTime()->MinTime(2.0);

class RatioReporter : public bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto untracked = seconds_.find("BM_AdminAccessGet/min_time:2.000/real_time");
    const auto tracked = seconds_.find("BM_TrackedLoginGet/min_time:2.000/real_time");
    const auto put = seconds_.find("BM_LoginPut/min_time:2.000/real_time");
    if (untracked == seconds_.end() || tracked == seconds_.end() || put == seconds_.end() ||
        untracked->second <= 0 || tracked->second <= 0) {
      return;
    }
    std::printf("\ntracked login GET %.3f ms against the admin-access GET %.3f ms: ratio %.2f (goal at most 1.2)\n",
                tracked->second * 1e3, untracked->second * 1e3, tracked->second / untracked->second);
    std::printf("login PUT %.3f ms against the login GET %.3f ms: ratio %.2f (goal at most 3)\n", put->second * 1e3,
                tracked->second * 1e3, put->second / tracked->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The settings families over the real binary, loopback bypass (no password), one request per
// connection as the console's helpers send them:
// - a GET of the login family (the record load on the blocking pool, then the family revision
//   layer: the reply parsed, its revision hashed, written again with sorted keys) against a GET
//   of the admin-access settings, which no layer rewrites, one of each in turn, the order swapped
//   every round, medians of the rounds (goal at most 1.2);
// - a login PUT (body read, If-Match, load, change, the revision-checked save in one transaction
//   and the apply to the running service, then the layer) against the login GET (goal at most 3);
// - a channel PUT (the record and the channel runtime policy loaded, both revisions compared,
//   both saved in one transaction, the apply and the live policy handle, then the layer) against
//   the channel GET (the record and the policy row read) (goal at most 3).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "load_bench_server.hpp"
#include "clients/admin_settings_http.hpp"
#include "clients/loopback_http.hpp"
#include "time_reporter.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using test_helpers::HttpAnswer;
using test_helpers::http_request;

constexpr std::string_view kLoginPath = "/api/v1/admin/settings/login";
constexpr std::string_view kAdminAccessPath = "/api/v1/admin/settings/admin-access";
constexpr std::string_view kChannelPath = "/api/v1/admin/settings/channel";

struct Console {
  bench_support::LoadBenchServer server;

  Console() {
    server.admin_port = server.admin_port_held.port();
    if (!server.start("settings-families")) fail("server start");
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (http_request(server.admin_port, "GET", "/api/v1/ready").status != 0) break;
      ::usleep(100'000);
    }
  }
  ~Console() { server.stop(); }

  HttpAnswer get(std::string_view path) { return http_request(server.admin_port, "GET", path); }
  HttpAnswer put_login(const std::string& revision, std::string_view body) { return put(kLoginPath, revision, body); }
  HttpAnswer put(std::string_view path, const std::string& revision, std::string_view body) {
    return http_request(server.admin_port, "PUT", path,
                        {"Origin: http://127.0.0.1:" + std::to_string(server.admin_port),
                         "Content-Type: application/json", "If-Match: \"" + revision + "\""},
                        body);
  }
};

Console& console() {
  static Console made;
  return made;
}

std::string revision_of(const HttpAnswer& answer) { return test_helpers::revision_in_body(answer.body); }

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

void BM_ChannelGet(benchmark::State& state) {
  Console& c = console();
  for (auto _ : state) {
    if (c.get(kChannelPath).status != 200) fail("channel GET");
  }
}
BENCHMARK(BM_ChannelGet)->UseRealTime()->MinTime(2.0);

// The document of a channel reply as the next PUT's body: without its revision, showOperators
// flipped so that every save changes the record; the reply's policyRevision is the next one.
std::string next_channel_body(const std::string& reply) {
  const std::string revision = "\"revision\":" + test_helpers::revision_in_body(reply) + ",";
  std::string body = reply;
  if (const auto at = body.find(revision); at != std::string::npos) body.erase(at, revision.size());
  for (const auto& [from, to] : {std::pair{"\"showOperators\":false", "\"showOperators\":true"},
                                 std::pair{"\"showOperators\":true", "\"showOperators\":false"}}) {
    if (const auto at = body.find(from); at != std::string::npos) return body.replace(at, std::string(from).size(), to);
  }
  return body;
}

void BM_ChannelPut(benchmark::State& state) {
  Console& c = console();
  HttpAnswer last = c.get(kChannelPath);
  for (auto _ : state) {
    const HttpAnswer saved = c.put(kChannelPath, revision_of(last), next_channel_body(last.body));
    if (saved.status != 200) fail("channel PUT");
    last = saved;
  }
}
BENCHMARK(BM_ChannelPut)->UseRealTime()->MinTime(2.0);

class RatioReporter : public bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto tracked = seconds_.find("BM_TrackedLoginGet/min_time:2.000/real_time");
    const auto put = seconds_.find("BM_LoginPut/min_time:2.000/real_time");
    if (tracked == seconds_.end() || put == seconds_.end() || tracked->second <= 0) return;
    std::printf("login PUT %.3f ms against the login GET %.3f ms: ratio %.2f (goal at most 3)\n", put->second * 1e3,
                tracked->second * 1e3, put->second / tracked->second);
    const auto channel_get = seconds_.find("BM_ChannelGet/min_time:2.000/real_time");
    const auto channel_put = seconds_.find("BM_ChannelPut/min_time:2.000/real_time");
    if (channel_get == seconds_.end() || channel_put == seconds_.end() || channel_get->second <= 0) return;
    std::printf("channel PUT %.3f ms against the channel GET %.3f ms: ratio %.2f (goal at most 3)\n",
                channel_put->second * 1e3, channel_get->second * 1e3, channel_put->second / channel_get->second);
  }
};

// The two GETs in turn over the same server: the tracked family against the untracked one.
void report_tracked_get_ratio(int rounds) {
  Console& c = console();
  const auto timed_get = [&c](std::string_view path) {
    return [&c, path] {
      const auto start = std::chrono::steady_clock::now();
      if (c.get(path).status != 200) fail("GET");
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
  };
  const auto tracked = timed_get(kLoginPath);
  const auto untracked = timed_get(kAdminAccessPath);
  for (int warm = 0; warm < 50; ++warm) (void)tracked(), (void)untracked();
  const auto turns = bench_support::alternate_rounds(rounds, tracked, untracked);
  std::printf("\ntracked login GET %.3f ms against the admin-access GET %.3f ms (medians of %d rounds, one of each "
              "in turn): ratio %.2f (goal at most 1.2); the rounds' own ratios %.2f to %.2f, median %.2f\n",
              turns.first, turns.second, rounds, turns.first / turns.second, turns.low_ratio, turns.high_ratio,
              turns.median_ratio);
}

}  // namespace

// korvane_settings_families_bench [--benchmark options] [rounds of the GET pair, 2000 unless given]
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
  if (asked <= 0 && benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report_tracked_get_ratio(asked > 0 ? asked : 2000);
  benchmark::Shutdown();
  return 0;
}

// The console's Dynvale host list over the real binary: GET /api/v1/admin/dynvale/hosts (the
// stored state read, the password opened, one HTTPS request to the service with a new TLS
// connection, the answer rewritten) against the sum of GET /api/v1/ready on the same server and
// one bare round trip to the service (the same host-list request through the same transport,
// from the benchmark process). The service is the tests' HTTPS Dynvale fake on 127.0.0.1; nothing
// leaves loopback. The three run in turn, round after round, in one process; the report gives
// their medians and the ratio route / (ready + bare), whose goal is at most 1.2.
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_dynvale_admin_routes_bench [rounds]   (200 rounds unless given)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/dynvale_fake.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_http.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "network/dynvale_link/client/service_transport.hpp"
#include "network/outgoing_http/outgoing_http.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
using test_helpers::HttpAnswer;
using test_helpers::http_request;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Step>
double timed_micros(Step step, bool& ok) {
  const auto start = Clock::now();
  ok = step() && ok;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  test_helpers::FakeDynvaleService fake("dynvale-routes-bench");
  fake.add_account("owner@example.com", "bench-pw",
                   {"srv.a.example", "alt.a.example", "far.b.example"});
  ::setenv("KORVANE_DYNVALE_API_BASE", fake.base_url().c_str(), 1);
  ::setenv("KORVANE_DYNVALE_IPV6_BASE", fake.base_url6().c_str(), 1);
  outgoing_http::initialize_outgoing_http();

  bench_support::LoadBenchServer server;
  server.admin_port = server.admin_port_held.port();
  if (!server.start("dynvale-routes")) return fail("server start");
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (http_request(server.admin_port, "GET", "/api/v1/ready").status == 200) break;
    ::usleep(100'000);
  }
  const std::vector<std::string> change = {"Origin: http://127.0.0.1:" + std::to_string(server.admin_port),
                                           "Content-Type: application/json"};
  const HttpAnswer signed_in = http_request(server.admin_port, "PUT", "/api/v1/admin/dynvale/account", change,
                                            R"({"email":"owner@example.com","password":"bench-pw"})");
  if (signed_in.status != 200) {
    server.stop();
    return fail("the sign-in");
  }

  dynvale_client::HttpsDynvaleTransport transport;
  const auto bare_request = dynvale_client::build_host_list_request(fake.base_url(), "owner@example.com", "bench-pw");
  std::vector<double> route_times;
  std::vector<double> ready_times;
  std::vector<double> bare_times;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    route_times.push_back(timed_micros(
        [&] {
          const HttpAnswer hosts = http_request(server.admin_port, "GET", "/api/v1/admin/dynvale/hosts");
          return hosts.status == 200 && hosts.body.find("far.b.example") != std::string::npos;
        },
        ok));
    ready_times.push_back(
        timed_micros([&] { return http_request(server.admin_port, "GET", "/api/v1/ready").status == 200; }, ok));
    bare_times.push_back(timed_micros(
        [&] {
          const auto reply = transport.send(bare_request);
          return reply && reply->status == 200;
        },
        ok));
  }
  server.stop();
  if (!ok) return fail("a round");

  const double route = median(route_times);
  const double ready = median(ready_times);
  const double bare = median(bare_times);
  std::printf("rounds: %d\n", rounds);
  std::printf("GET /api/v1/admin/dynvale/hosts: %.0f us (median)\n", route);
  std::printf("GET /api/v1/ready: %.0f us (median)\n", ready);
  std::printf("bare host-list round trip to the service: %.0f us (median)\n", bare);
  std::printf("ratio route / (ready + bare): %.2f (goal at most 1.2)\n", route / (ready + bare));
  return 0;
}

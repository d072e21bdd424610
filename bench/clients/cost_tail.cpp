#include "clients/cost_tail.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "clients/frame_peers.hpp"
#include "clients/loopback_floor.hpp"
#include "clients/request_loop.hpp"
#include "load_bench_clients.hpp"

namespace korvane::bench_support {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kSearch = 200;
constexpr std::uint16_t kSearchEnd = 202;
constexpr std::uint16_t kPrivate = 205;
constexpr std::size_t kClients = 100;
constexpr std::size_t kWarmUp = 5;
// Every client one request each 10 ms: 10,000 a second in all, which two processors keep up
// with; 300 each make 30,000 timed requests, 30 of them beyond the p99.9.
constexpr auto kPacedInterval = 10ms;
constexpr std::size_t kPacedTimed = 300;
constexpr std::size_t kBackToBackTimed = 500;

// The figures of one run under `name`: its p50, p99 and p99.9, its rate, and the processor time
// spent per answer (`cpu_micros` over the whole run, the warm-up's answers too).
void record(CostFigures& figures, const std::string& name, const RequestLoopRun& run, double cpu_micros) {
  figures[name + ", p50 us"] = percentile(run.micros, 0.5);
  figures[name + ", p99 us"] = percentile(run.micros, 0.99);
  figures[name + ", p99.9 us"] = percentile(run.micros, 0.999);
  figures[name + ", a second"] = run.seconds > 0 ? static_cast<double>(run.answers) / run.seconds : 0;
  figures[name + ", processor us each"] = run.answers > 0 ? cpu_micros / static_cast<double>(run.answers) : 0;
}

// Each figure of `name` over the floor's of the same run kind.
void record_over_floor(CostFigures& figures, const std::string& name) {
  for (const char* figure : {", p50 us", ", p99 us", ", p99.9 us", ", a second", ", processor us each"}) {
    const double reference = figures[name + ", floor" + figure];
    if (reference > 0) figures[name + figure + " / floor"] = figures[name + figure] / reference;
  }
}

// The two ways each kind is driven, and the names their figures go under.
struct Kind {
  std::string name;
  std::uint16_t request;
  std::uint16_t reply;
  std::function<std::string(std::size_t)> payload;
};
struct Pace {
  const char* name;
  std::chrono::nanoseconds interval;
  std::size_t timed;
};
constexpr Pace kPaces[] = {{"paced 10,000 a second", kPacedInterval, kPacedTimed},
                           {"back to back", std::chrono::nanoseconds::zero(), kBackToBackTimed}};

std::string figure_name(const Kind& kind, const Pace& pace) { return "tail, " + kind.name + ", " + pace.name; }

}  // namespace

bool measure_tail(const std::string& binary,
                  const std::function<bool(LoadBenchServer&, const std::string&, const std::string&)>& start,
                  CostFigures& figures) {
  const std::string text(100, 'x');
  const Kind search{"search matching nothing", kSearch, kSearchEnd, [](std::size_t) { return std::string(kNothingQuery); }};
  const Kind message{"private message, 100 pairs", kPrivate, kPrivate,
                     [&text](std::size_t i) { return "pr" + std::to_string(i) + " " + text; }};
  {
    LoadBenchServer server;
    if (!start(server, binary, "cost-tail")) return false;
    std::vector<Peer> searchers(kClients);
    std::vector<Peer> senders(kClients);
    std::vector<Peer> recipients(kClients);
    const bool ready = log_in_searchers(searchers, server.port) &&
                       log_in_burst(senders, 0, kClients, server.port, "ps") &&
                       log_in_burst(recipients, 0, kClients, server.port, "pr");
    bool complete = ready;
    for (const Pace& pace : kPaces) {
      for (const Kind* kind : {&search, &message}) {
        if (!complete) break;
        std::vector<Peer>& askers = kind == &search ? searchers : senders;
        std::vector<Peer>& readers = kind == &search ? searchers : recipients;
        const double cpu_before = process_cpu_micros(server.pid);
        const auto run =
            run_request_loop(askers, readers, kind->request, kind->payload, kind->reply, kWarmUp, pace.timed, pace.interval);
        complete = run.complete;
        record(figures, figure_name(*kind, pace), run, process_cpu_micros(server.pid) - cpu_before);
      }
    }
    close_all(searchers);
    close_all(senders);
    close_all(recipients);
    server.stop();
    if (!complete) {
      std::fprintf(stderr, "the tail's %s did not complete\n", ready ? "requests" : "logins and shares");
      return false;
    }
  }
  // The floor: one thread answering each search with its end, or relaying each message to the
  // connection accepted `kClients` after its sender's.
  for (const Kind* kind : {&search, &message}) {
    const bool relayed = kind == &message;
    LoopbackFloor floor(relayed ? LoopbackFloor::Answer::Forward : LoopbackFloor::Answer::Reply, kind->reply,
                        relayed ? kClients : 0);
    if (floor.port() == 0) return false;
    std::vector<Peer> askers(kClients);
    std::vector<Peer> answered(relayed ? kClients : 0);
    for (Peer& peer : askers) peer.fd = test_helpers::connect_loopback(floor.port());
    for (Peer& peer : answered) peer.fd = test_helpers::connect_loopback(floor.port());
    bool complete = floor.await_accepted(askers.size() + answered.size());
    for (const Pace& pace : kPaces) {
      const double cpu_before = floor.cpu_micros();
      const auto run = run_request_loop(askers, relayed ? answered : askers, kind->request, kind->payload, kind->reply,
                                        kWarmUp, pace.timed, pace.interval);
      complete = complete && run.complete;
      record(figures, figure_name(*kind, pace) + ", floor", run, floor.cpu_micros() - cpu_before);
      record_over_floor(figures, figure_name(*kind, pace));
    }
    close_all(askers);
    close_all(answered);
    if (!complete) {
      std::fprintf(stderr, "the floor's requests did not complete\n");
      return false;
    }
  }
  return true;
}

}  // namespace korvane::bench_support

// The session registry at 100,000 sessions: commit plus removal of each (reservation, commit
// with its presence publication, removal with its publication), delivery of one frame to each
// session's egress queue, and the heap bytes that one idle committed session holds (its entry,
// index rows and egress queue, as malloc counts them). Times are reported per session and as a
// ratio to a reference timed in the same run: a plain deque push and pop for the registry
// operations, a memcpy of the frame's bytes for the delivery.

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace {

namespace registry = korvane::session_registry;
namespace protocol = korvane::protocol;

constexpr std::size_t kSessions = 100'000;
constexpr std::uint64_t kEgressBudget = 64 * 1024;

registry::SessionId id_of(std::size_t n) {
  registry::SessionId id;
  for (std::size_t i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[0] = 0x42;
  return id;
}

std::string name_of(std::size_t n) { return "user" + std::to_string(n); }

struct Online {
  registry::SessionHandle handle;
  std::string name;
  registry::EgressReceiver receiver;
};

Online commit_one(registry::SessionRegistry& sessions, std::size_t n) {
  auto name = name_of(n);
  auto handle = sessions.reserve_session(name, id_of(n)).value();
  auto channel = registry::create_client_egress(kEgressBudget);
  registry::CommittedIdentity identity;
  identity.name_key = name;
  identity.display_name = name;
  identity.data_port = 6699;
  registry::PeerAddress address;
  address.bytes[0] = 10;
  address.bytes[3] = static_cast<std::uint8_t>(n);
  (void)sessions
      .commit_session(handle, registry::CommitRequest{.egress = channel.egress,
                                                      .identity = std::move(identity),
                                                      .login_password = std::nullopt,
                                                      .peer_address = address})
      .value();
  return Online{handle, std::move(name), std::move(channel.receiver)};
}

template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A deque push and pop per session: the reference of the registry operations.
double deque_reference() {
  std::deque<registry::SessionHandle> queue;
  return seconds_of([&] {
    for (std::size_t n = 0; n < kSessions; ++n) {
      queue.push_back(registry::SessionHandle{id_of(n), n});
      benchmark::DoNotOptimize(queue.front());
      queue.pop_front();
    }
  });
}

void report(benchmark::State& state, double seconds, double reference) {
  const double per = seconds * 1e9 / kSessions;
  const double ref = reference * 1e9 / kSessions;
  state.counters["ns_per_session"] = per;
  state.counters["reference_ns"] = ref;
  state.counters["ratio"] = per / ref;
}

void BM_CommitAndRemove(benchmark::State& state) {
  for (auto _ : state) {
    auto sessions = registry::SessionRegistry::create();
    std::vector<Online> online;
    online.reserve(kSessions);
    const double seconds = seconds_of([&] {
      for (std::size_t n = 0; n < kSessions; ++n) online.push_back(commit_one(*sessions, n));
      for (const auto& session : online) (void)sessions->unregister_session(session.handle, true).value();
    });
    state.SetIterationTime(seconds);
    report(state, seconds, deque_reference());
  }
  state.SetItemsProcessed(state.iterations() * kSessions);
}
BENCHMARK(BM_CommitAndRemove)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DeliverOneFrameToEach(benchmark::State& state) {
  auto sessions = registry::SessionRegistry::create();
  std::vector<Online> online;
  online.reserve(kSessions);
  for (std::size_t n = 0; n < kSessions; ++n) online.push_back(commit_one(*sessions, n));
  std::vector<registry::LocalTarget> targets;
  targets.reserve(kSessions);
  for (const auto& session : online) {
    targets.push_back(registry::LocalTarget{sessions->snapshot_session(session.handle).value().value(), session.name,
                                            session.handle});
  }
  const registry::DeliveryContext context{sessions, 2048, nullptr};
  const protocol::WireMessage message{205, protocol::Bytes::from_string(std::string(100, 'm'))};
  std::vector<char> sink(128);
  for (auto _ : state) {
    const double seconds = seconds_of([&] {
      for (const auto& target : targets) {
        if (registry::deliver_frame_to_session(context, target, message) != registry::DeliveryOutcome::Delivered) {
          state.SkipWithError("not delivered");
        }
      }
    });
    state.SetIterationTime(seconds);
    const double reference = seconds_of([&] {
      for (std::size_t n = 0; n < kSessions; ++n) {
        std::memcpy(sink.data(), message.payload.data(), message.payload.size());
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
      }
    });
    report(state, seconds, reference);
    for (auto& session : online) benchmark::DoNotOptimize(session.receiver.try_take());
  }
  state.SetItemsProcessed(state.iterations() * kSessions);
}
BENCHMARK(BM_DeliverOneFrameToEach)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleSessionMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto sessions = registry::SessionRegistry::create();
    std::vector<Online> online;
    online.reserve(kSessions);  // the benchmark's own list is not counted
    const auto before = mallinfo2().uordblks;
    for (std::size_t n = 0; n < kSessions; ++n) online.push_back(commit_one(*sessions, n));
    const auto after = mallinfo2().uordblks;
    state.counters["bytes_per_session"] = static_cast<double>(after - before) / kSessions;
  }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

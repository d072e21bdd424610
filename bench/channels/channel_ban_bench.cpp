// A join attempt into a channel with 1,000 ban entries against one into a channel without bans,
// in the same run: the work a client's join does (the stored channels and the runtime policy read
// from main.sqlite, then the registry join with its ban check), the joiner parted again outside
// the timing. Half the entries are nick patterns, half address patterns, none of them matching
// the joiner, so every entry is tried. The registry join alone is timed too, so the ban check's
// share shows without the store read. The table ends with both ratios (goal for the join
// attempt: at most 1.5).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "time_reporter.hpp"

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/traffic/channel_part.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace {

using namespace korvane;

constexpr std::uint64_t kPayloadLimit = 8192;

std::vector<std::string> ban_entries(int count) {
  std::vector<std::string> bans;
  bans.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      bans.push_back("user" + std::to_string(i) + "!*");
    } else {
      bans.push_back("*!10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".*");
    }
  }
  return bans;
}

// One ad hoc channel "#room" with the bans and one member who stays, and a joiner.
struct Room {
  channel_membership::ChannelRegistry registry =
      channel_membership::new_channel_registry(kPayloadLimit, protocol_text::ProtocolLocale::En);
  session_registry::EgressChannel queue = session_registry::create_client_egress(1 << 24);
  std::shared_ptr<const session_registry::UserEgress> egress =
      std::make_shared<const session_registry::UserEgress>(queue.egress);
  session_registry::SessionHandle joiner;

  explicit Room(int bans) {
    joiner.id.bytes[15] = 1;
    joiner.generation = 1;
    (void)registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel("#room", state.next_serial++);
      record.bans = ban_entries(bans);
      // A member who stays, so the ad hoc channel outlives the joiner's part.
      channel_membership::ChannelMember resident;
      resident.nickname = "resident";
      resident.session.id.bytes[15] = 2;
      resident.session.generation = 1;
      resident.egress = egress;
      record.members.push_back(std::move(resident));
      state.channels.emplace(*channel::channel_key("#room"), std::move(record));
    });
    if (!channel_membership::register_session_channel_index(registry, joiner)) bench_support::fail("index");
  }

  channel_membership::JoinChannelRequest request() const {
    channel_membership::JoinChannelRequest request;
    request.name = "#room";
    request.member.nickname = "newcomer";
    request.member.address = (192u << 24) | (168u << 16) | 7u;
    request.member.session = joiner;
    request.member.egress = egress;
    return request;
  }
  void part() { (void)channel_membership::part_channel(registry, joiner, "#room", true, false); }
};

void BM_JoinAttempt(benchmark::State& state) {
  const bench_support::ScratchDatabase scratch;
  Room room(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto loaded = channel::load_channel_state(scratch.database());
    if (!loaded) bench_support::fail("load_channel_state");
    auto joined = channel_membership::join_channel_with_state(room.registry, *loaded, room.request());
    if (!joined || !joined->changed) bench_support::fail("join_channel_with_state");
    state.PauseTiming();
    room.part();
    state.ResumeTiming();
  }
}

void BM_RegistryJoin(benchmark::State& state) {
  Room room(static_cast<int>(state.range(0)));
  channel::ChannelRuntimePolicy policy;
  for (auto _ : state) {
    auto joined = channel_membership::join_channel(room.registry, nullptr, policy, room.request());
    if (!joined || !joined->changed) bench_support::fail("join_channel");
    state.PauseTiming();
    room.part();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_JoinAttempt)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegistryJoin)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\njoin attempt, 1,000 bans as a ratio to none: %.2f (goal at most 1.5)\n",
                time_ratio("BM_JoinAttempt/1000", "BM_JoinAttempt/0"));
    std::printf("registry join alone, 1,000 bans as a ratio to none: %.2f\n",
                time_ratio("BM_RegistryJoin/1000", "BM_RegistryJoin/0"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}

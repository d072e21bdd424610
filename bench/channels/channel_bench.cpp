// The channel registry at 10,000 channels of 5 local members each, with a main.sqlite that
// holds no registered channel:
// - the channel list a User asks for (build_channel_list_reply: the registered list read from the
//   store and projected, the registry's list snapshot, one 618 per channel and the 617), against
//   encoding the same 10,001 frames from a plain vector (the reference);
// - a membership query (is_user_in_channel, the name fold and the registry lock included) on 1
//   and on 8 threads at once, items/s counting queries.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "messages/channels/channel_list.hpp"

namespace {

using namespace korvane;
using bench_support::fail;

constexpr int kChannels = 10'000;
constexpr int kMembersPerChannel = 5;
constexpr std::uint64_t kPayloadLimit = 8192;

std::string channel_name(int i) { return "#Channel" + std::to_string(i); }
std::string member_name(int channel, int member) {
  return "User" + std::to_string(channel) + "x" + std::to_string(member);
}

struct Fixture {
  // Declared first, so that the service is gone before the database is removed.
  bench_support::ScratchDatabase scratch;
  std::optional<channel_list::ChannelListService> service;

  Fixture() {
    auto started = channel_list::start_channel_list_service(
        {scratch.database(), kPayloadLimit, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    if (!started) fail("start_channel_list_service");
    service.emplace(std::move(*started));
    auto filled = service->registry.state->with([](channel_membership::ChannelRegistryState& state) {
      for (int i = 0; i < kChannels; ++i) {
        auto record = channel_membership::new_dynamic_channel(channel_name(i), state.next_serial++);
        record.topic = "Welcome to the " + channel_name(i) + " channel.";
        for (int m = 0; m < kMembersPerChannel; ++m) {
          channel_membership::ChannelMember member;
          member.nickname = member_name(i, m);
          member.session.id.bytes[0] = static_cast<std::uint8_t>(m);
          member.session.generation = static_cast<std::uint64_t>(i);
          record.members.push_back(std::move(member));
        }
        state.channels.emplace("#channel" + std::to_string(i), std::move(record));
      }
    });
    if (!filled) fail("fill");
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_PlainListFrames(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < kChannels; ++i) rows.emplace_back(channel_name(i), "Welcome to the " + channel_name(i) + " channel.");
  for (auto _ : state) {
    std::vector<protocol::Bytes> frames;
    frames.reserve(rows.size() + 1);
    for (const auto& [name, topic] : rows) {
      frames.push_back(*protocol::encode_channel_list_entry(name, kMembersPerChannel, topic, kPayloadLimit));
    }
    frames.push_back(*protocol::encode_channel_list_end(kPayloadLimit));
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_PlainListFrames)->Unit(benchmark::kMillisecond);

void BM_ChannelListReply(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto frames = channel_list::build_channel_list_reply(*f.service, 1, false);
    if (!frames || frames->size() != kChannels + 1) fail("reply");
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_ChannelListReply)->Unit(benchmark::kMillisecond);

void BM_ListSnapshot(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto entries = channel_membership::snapshot_channel_list_entries(f.service->registry);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ListSnapshot)->Unit(benchmark::kMillisecond);

void BM_MembershipQuery(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    const int channel = static_cast<int>(i % kChannels);
    const auto found = channel_membership::is_user_in_channel(
        f.service->registry, member_name(channel, static_cast<int>(i % kMembersPerChannel)), channel_name(channel));
    if (!found || !*found) fail("member");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MembershipQuery)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

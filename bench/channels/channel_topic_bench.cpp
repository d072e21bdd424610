// A topic change in a registered channel of 1,000 local members (half of them UTF-8, each with
// an egress queue of its own), all in one run:
// - the whole change (set_channel_topic through the channel list service: the write lock, the
//   settings snapshot, the stored topic's write on the cached list, whose transaction checks its
//   revision, the registry change that builds one 410 per encoding and shares the members'
//   addresses) and the delivery of the 1,000 notices;
// - the reference: the same 1,000 notices alone (one 410 per encoding built, offered to every
//   member's queue);
// - its two halves: the store write alone (set_registered_channel_topic on the list as stored)
//   and the registry change alone (set_channel_topic_in_registry, the part that holds the
//   registry lock).
// The table at the end gives the change as a ratio to the reference (goal at most 1.5) and the
// registry change as a ratio to the store write (goal below 1).

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "time_reporter.hpp"

#include "messages/channels/channel_membership.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/membership/channel_setters.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_text.hpp"

namespace {

using namespace korvane;
using bench_support::fail;

constexpr std::uint64_t kPayloadLimit = 8192;
constexpr std::uint32_t kMembers = 1000;

session_registry::SessionHandle topic_member_handle(std::uint32_t n) {
  session_registry::SessionHandle handle;
  handle.id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  handle.id.bytes[15] = static_cast<std::uint8_t>(n);
  handle.generation = 1;
  return handle;
}

// "#room", registered in the store and projected, with 1,000 local members.
struct RegisteredRoom {
  // Declared first, so that the service is gone before the database is removed.
  bench_support::ScratchDatabase scratch;
  std::optional<channel_list::ChannelListService> service;
  std::vector<session_registry::EgressChannel> queues;
  std::vector<std::shared_ptr<const session_registry::UserEgress>> egress;
  std::uint64_t round = 0;

  RegisteredRoom() {
    auto room = channel::new_registered_channel("#room", "first topic", false, 1, 65535);
    if (!room) fail("new_registered_channel");
    const auto current = channel::load_registered_channels(scratch.database());
    if (!current || !channel::replace_registered_channels(scratch.database(), current->revision, std::vector{*room})) {
      fail("replace_registered_channels");
    }
    auto started = channel_list::start_channel_list_service(
        {scratch.database(), kPayloadLimit, protocol_text::ProtocolLocale::En, nullptr, nullptr,
         accounts::UserNameMode::Ascii});
    if (!started) fail("start_channel_list_service");
    service.emplace(std::move(*started));
    queues.reserve(kMembers);
    auto filled = service->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto& record = state.channels.at("#room");
      if (!record.locally_registered) fail("not registered");
      for (std::uint32_t n = 0; n < kMembers; ++n) {
        queues.push_back(session_registry::create_client_egress(1 << 24));
        egress.push_back(std::make_shared<const session_registry::UserEgress>(queues.back().egress));
        channel_membership::ChannelMember member;
        member.nickname = "member" + std::to_string(n);
        member.utf8 = n % 2 == 0;
        member.session = topic_member_handle(n);
        member.egress = egress.back();
        state.session_channels.emplace(member.session, channel_membership::new_channel_key_set())
            .first->second.insert("#room");
        record.members.push_back(std::move(member));
      }
    });
    if (!filled) fail("fill");
  }

  // A topic that differs from the one before.
  std::string next_topic() { return "tonight: jazz, round " + std::to_string(++round); }

  void drain() {
    for (auto& queue : queues) {
      while (queue.receiver.try_take()) {
      }
    }
  }
};

void BM_RegisteredTopicChange(benchmark::State& state) {
  RegisteredRoom room;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string topic = room.next_topic();
    state.ResumeTiming();
    auto changed = channel_list::set_channel_topic(*room.service, "#room", topic, false);
    if (!changed || !*changed) fail("set_channel_topic");
    channel_notifications::flush_membership_notices((*changed)->topic_notices);
    state.PauseTiming();
    room.drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_TopicNoticesAlone(benchmark::State& state) {
  RegisteredRoom room;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string topic = room.next_topic();
    state.ResumeTiming();
    auto cp932 = protocol::encode_client_text_owned(topic, false);
    if (!cp932) fail("encode");
    auto frames = std::array{protocol::encode_channel_topic("#room", *cp932, kPayloadLimit),
                             protocol::encode_channel_topic("#room", topic, kPayloadLimit)};
    if (!frames[0] || !frames[1]) fail("encode_channel_topic");
    for (std::uint32_t n = 0; n < kMembers; ++n) {
      (void)session_registry::try_send_user_egress(
          *room.egress[n], session_registry::EgressMessage::one_frame(*frames[n % 2 == 0 ? 1 : 0]));
    }
    state.PauseTiming();
    room.drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_TopicStoreWriteAlone(benchmark::State& state) {
  RegisteredRoom room;
  auto list = channel::load_registered_channels(room.service->database);
  if (!list) fail("load_registered_channels");
  for (auto _ : state) {
    state.PauseTiming();
    const std::string topic = room.next_topic();
    state.ResumeTiming();
    auto stored = channel::set_registered_channel_topic(room.service->database, *list, "#room", topic);
    if (!stored) fail("set_registered_channel_topic");
    list = std::move(stored);
  }
}

void BM_TopicRegistryChangeAlone(benchmark::State& state) {
  RegisteredRoom room;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string topic = room.next_topic();
    state.ResumeTiming();
    auto changed = channel_membership::set_channel_topic_in_registry(room.service->registry, "#room", topic, false);
    if (!changed || !*changed) fail("set_channel_topic_in_registry");
    state.PauseTiming();
    (*changed)->topic_notices.take();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_RegisteredTopicChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicNoticesAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicStoreWriteAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicRegistryChangeAlone)->Unit(benchmark::kMicrosecond);

class TopicRatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ntopic change in a registered channel of 1,000 members as a ratio to its 1,000 notices alone: "
                "%.2f (goal at most 1.5)\n",
                time_ratio("BM_RegisteredTopicChange", "BM_TopicNoticesAlone"));
    std::printf("registry change (under the registry lock) as a ratio to the store write: %.2f (goal below 1)\n",
                time_ratio("BM_TopicRegistryChangeAlone", "BM_TopicStoreWriteAlone"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  TopicRatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}

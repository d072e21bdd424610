// Channel fan-out, all in one run:
// - one public text (deliver_member_channel_text) to a channel of 1,000 local members, each
//   with an egress queue of its own, against the reference: the same text sent as a private
//   message 205 to the same 1,000 sessions, one frame built and offered per recipient; items
//   count delivered messages. The table at the end gives the text's rate as a ratio to the
//   reference (goal: at least 0.8).
// - a join into a channel of 5,000 members against a join into an empty one (the joiner parts
//   again between iterations); the table gives the full channel's time as a ratio to the empty
//   one's (goal: within 2);
// - then, through the real binary, channels of 100 and 1,000 members with 1 and 10 speakers and
//   four such channels at once, on every processor against the same server on one processor
//   (channel_fanout_load.cpp): deliveries/s, p99, server processor time per delivery and use.
//
//   korvane_channel_fanout_bench [benchmark flags]           both parts
//   korvane_channel_fanout_bench micro [benchmark flags]     the in-process part only
//   korvane_channel_fanout_bench load [rounds] [seconds]     the real binary's part only (3, 3)

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "channel_fanout_load.hpp"
#include "time_reporter.hpp"

#include "messages/channels/channel_public.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/traffic/channel_part.hpp"
#include "state/channels/traffic/channel_text.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace {

using namespace korvane;
using channel_membership::ChannelMember;

constexpr std::uint64_t kPayloadLimit = 8192;
constexpr std::string_view kText = "good evening, everybody in the channel";

session_registry::SessionHandle handle_of(std::uint32_t n) {
  session_registry::SessionHandle handle;
  handle.id.bytes[12] = static_cast<std::uint8_t>(n >> 24);
  handle.id.bytes[13] = static_cast<std::uint8_t>(n >> 16);
  handle.id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  handle.id.bytes[15] = static_cast<std::uint8_t>(n);
  handle.generation = 1;
  return handle;
}

// A channel "#room" of `members` local members (half of them UTF-8), each with its own queue.
struct Channel {
  channel_membership::ChannelRegistry registry =
      channel_membership::new_channel_registry(kPayloadLimit, protocol_text::ProtocolLocale::En);
  std::vector<session_registry::EgressChannel> queues;
  std::vector<std::shared_ptr<const session_registry::UserEgress>> egress;

  explicit Channel(std::uint32_t members) {
    queues.reserve(members);
    (void)registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel("#room", state.next_serial++);
      for (std::uint32_t n = 0; n < members; ++n) {
        queues.push_back(session_registry::create_client_egress(1 << 24));
        egress.push_back(std::make_shared<const session_registry::UserEgress>(queues.back().egress));
        ChannelMember member;
        member.nickname = "member" + std::to_string(n);
        member.utf8 = n % 2 == 0;
        member.session = handle_of(n);
        member.egress = egress.back();
        state.session_channels.emplace(member.session, channel_membership::new_channel_key_set())
            .first->second.insert("#room");
        record.members.push_back(std::move(member));
      }
      state.channels.emplace("#room", std::move(record));
    });
  }

  void drain() {
    for (auto& queue : queues) {
      while (queue.receiver.try_take()) {
      }
    }
  }
};

void BM_ChannelTextFanOut(benchmark::State& state) {
  Channel channel(1000);
  channel_membership::MemberChannelText request;
  request.sender = handle_of(0);
  request.channel = "#room";
  request.text = kText;
  request.payload = "#room good evening, everybody in the channel";
  request.utf8 = true;
  request.byte_limit = 8192;
  for (auto _ : state) {
    auto delivered = channel_membership::deliver_member_channel_text(channel.registry, request);
    benchmark::DoNotOptimize(delivered);
    state.PauseTiming();
    channel.drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PrivateMessageReference(benchmark::State& state) {
  Channel channel(1000);
  for (auto _ : state) {
    for (std::uint32_t n = 0; n < channel.egress.size(); ++n) {
      auto frame = protocol::encode_private_message("member0", kText, kPayloadLimit);
      if (!frame) continue;
      (void)session_registry::try_send_user_egress(*channel.egress[n],
                                                   session_registry::EgressMessage::one_frame(std::move(*frame)));
    }
    state.PauseTiming();
    channel.drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_JoinChannel(benchmark::State& state) {
  const auto members = static_cast<std::uint32_t>(state.range(0));
  Channel channel(members == 0 ? 1 : members);
  if (members == 0) {
    (void)channel.registry.state->with([](channel_membership::ChannelRegistryState& s) {
      s.channels.at("#room").members.clear();
      s.channels.at("#room").registered = true;  // stays when the joiner parts again
    });
  } else {
    (void)channel.registry.state->with([](channel_membership::ChannelRegistryState& s) {
      s.channels.at("#room").member_limit = 65535;
      s.channels.at("#room").registered = true;
    });
  }
  auto joiner_queue = session_registry::create_client_egress(1 << 24);
  const auto joiner_egress = std::make_shared<const session_registry::UserEgress>(joiner_queue.egress);
  const auto joiner = handle_of(1u << 30);
  (void)channel_membership::register_session_channel_index(channel.registry, joiner);
  channel::ChannelRuntimePolicy policy;
  policy.allow_dynamic_create = true;
  for (auto _ : state) {
    channel_membership::JoinChannelRequest request;
    request.name = "#room";
    request.member.nickname = "newcomer";
    request.member.utf8 = true;
    request.member.session = joiner;
    request.member.egress = joiner_egress;
    auto joined = channel_membership::join_channel(channel.registry, nullptr, policy, std::move(request));
    benchmark::DoNotOptimize(joined);
    state.PauseTiming();
    (void)channel_membership::part_channel(channel.registry, joiner, "#room", true, false);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ChannelTextFanOut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrivateMessageReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinChannel)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then the two ratios.
class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double text = time_ratio("BM_ChannelTextFanOut", "BM_PrivateMessageReference");
    std::printf("\nchannel text messages/s as a ratio to private messages/s: %.2f (goal at least 0.8)\n",
                text == 0.0 ? 0.0 : 1.0 / text);
    std::printf("join into 5,000 members as a ratio to a join into an empty channel: %.2f (goal at most 2)\n",
                time_ratio("BM_JoinChannel/5000", "BM_JoinChannel/0"));
  }
};

int run_micro(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view part = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (part == "load") {
    const std::size_t rounds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 0;
    return korvane::bench_support::run_channel_fanout_load(rounds > 0 ? rounds : 3, seconds > 0 ? seconds : 3) ? 0 : 1;
  }
  if (part == "micro") {
    argv[1] = argv[0];
    return run_micro(argc - 1, argv + 1);
  }
  if (const int failed = run_micro(argc, argv)) return failed;
  return korvane::bench_support::run_channel_fanout_load(3, 3) ? 0 : 1;
}

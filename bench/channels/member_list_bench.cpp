// The member list reply (830, build_channel_member_list) of a channel of 1,000 local members,
// each a committed session of the session registry, with 10,000 remote users known through two
// links (each in channels of their own, none in the listed one) against the same reply with no
// remote users at all, in the same run. The table at the end gives the ratio (goal: at most 1.2):
// the linked part is found through the directory's channel index, so the users the directory
// holds elsewhere cost nothing.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "time_reporter.hpp"

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/traffic/member_list_reply.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace {

using namespace korvane;
namespace registry = session_registry;

constexpr std::uint64_t kPayloadLimit = 8192;
constexpr std::size_t kLocalMembers = 1'000;
constexpr std::size_t kRemoteUsers = 10'000;

registry::SessionId id_of(std::size_t n) {
  registry::SessionId id;
  for (std::size_t i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[0] = 0x43;
  return id;
}

// "#room" with 1,000 local members, all committed sessions; the directory with `remote` users.
struct ListedChannel {
  std::shared_ptr<registry::SessionRegistry> sessions = registry::SessionRegistry::create();
  channel_membership::ChannelRegistry channels =
      channel_membership::new_channel_registry(kPayloadLimit, protocol_text::ProtocolLocale::En);
  remote_user_directory::RemoteUserDirectory directory;
  std::vector<registry::EgressReceiver> receivers;
  registry::SessionHandle requester;

  explicit ListedChannel(std::size_t remote) {
    std::vector<channel_membership::ChannelMember> members;
    for (std::size_t n = 0; n < kLocalMembers; ++n) {
      const std::string name = "member" + std::to_string(n);
      auto handle = sessions->reserve_session(name, id_of(n)).value();
      auto channel = registry::create_client_egress(64 * 1024);
      registry::CommittedIdentity identity;
      identity.name_key = name;
      identity.display_name = name;
      identity.link_speed = 3;
      (void)sessions
          ->commit_session(handle, registry::CommitRequest{.egress = channel.egress,
                                                           .identity = identity,
                                                           .login_password = std::nullopt,
                                                           .peer_address = {}})
          .value();
      receivers.push_back(std::move(channel.receiver));
      channel_membership::ChannelMember member;
      member.nickname = name;
      member.session = handle;
      member.level = 1;
      members.push_back(std::move(member));
      if (n == 0) requester = handle;
    }
    (void)channels.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel("#room", state.next_serial++);
      for (auto& member : members) {
        state.session_channels.emplace(member.session, channel_membership::new_channel_key_set())
            .first->second.insert("#room");
        record.members.push_back(std::move(member));
      }
      state.channels.emplace("#room", std::move(record));
    });
    for (std::size_t n = 0; n < remote; ++n) {
      remote_user_directory::RemoteUser user;
      user.nickname = "far" + std::to_string(n);
      user.level = 1;
      user.link = 1 + n % 2;
      user.server_id = static_cast<remote_user_directory::ServerId>(10 + n % 2);
      (void)directory.record_remote_user(std::move(user));
      (void)directory.add_remote_user_channel(1 + n % 2, "far" + std::to_string(n), "#far" + std::to_string(n % 100));
    }
  }
};

void BM_MemberList(benchmark::State& state) {
  ListedChannel channel(static_cast<std::size_t>(state.range(0)));
  const channel_membership::MemberListRequest request{.requester = channel.requester,
                                                      .requester_level = 1,
                                                      .channel = "#room",
                                                      .utf8 = false,
                                                      .max_payload = kPayloadLimit};
  for (auto _ : state) {
    auto frames = channel_membership::build_channel_member_list(channel.channels, *channel.sessions,
                                                                &channel.directory, request);
    if (!frames || frames->size() != kLocalMembers + 1) {
      state.SkipWithError("the reply is not one row per member and its end");
      return;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLocalMembers));
}
BENCHMARK(BM_MemberList)->Arg(0)->Arg(static_cast<std::int64_t>(kRemoteUsers))->Unit(benchmark::kMicrosecond);

class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmember list with 10,000 remote users as a ratio to none: %.2f (goal at most 1.2)\n",
                time_ratio("BM_MemberList/10000", "BM_MemberList/0"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}

// The link cluster of a guild server, watched while it runs: beta, with the test as its guild
// peer gamma after a real handshake, and a fourth real server on 127.0.0.4 that beta dials by an
// ordinary server link only after the guild has started. The link's forming and its loss each
// change beta's cluster, which beta announces to its peer in a new server list.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "clients/guild_peer_client.hpp"
#include "linked/guild_linked_server.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_cluster_watch_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBeta = 1;
constexpr std::uint16_t kGuildServerList = 9008;
constexpr std::string_view kLinkSecret = "cluster-link-secret";
const auto kWait = test_helpers::guild_event_bound();

class GuildClusterWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_guild_with_linked_beta(trio, linked, scratch.path() / "linked", kLinkSecret));
    ASSERT_NO_FATAL_FAILURE(trio.serve(kBeta));
    gamma = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    ASSERT_TRUE(play_guild_handshake(*gamma, "gamma", guild_pair_key("beta", "gamma"))) << trio.err(kBeta);
  }

  void TearDown() override {
    if (linked.process) stop_linked_server(linked);
  }

  std::optional<LoopbackFrame> next_server_list() {
    return gamma->next_matching([](const LoopbackFrame& frame) { return frame.type == kGuildServerList; }, kWait);
  }

  ScratchDir scratch;
  GuildTrio trio;
  LinkedServer linked = linked_server_at("127.0.0.4");
  std::unique_ptr<LoopbackFrameConnection> gamma;
};

TEST_F(GuildClusterWatchTest, ALinkFormedAndLostAfterTheGuildStartedChangesTheClusterThePeerIsTold) {
  // At registration: no linked server yet.
  const auto first = next_server_list();
  ASSERT_TRUE(first) << trio.err(kBeta);
  EXPECT_EQ(first->payload, "beta -");

  ASSERT_NO_FATAL_FAILURE(serve_linked_server(linked));
  ASSERT_NO_FATAL_FAILURE(until_linked(linked, "beta", linked, kWait, [&] { return trio.err(kBeta); }));
  const auto formed = next_server_list();
  ASSERT_TRUE(formed) << trio.err(kBeta);
  EXPECT_EQ(formed->payload, "beta 127.0.0.4");

  stop_linked_server(linked);
  linked.process.reset();
  const auto lost = next_server_list();
  ASSERT_TRUE(lost) << trio.err(kBeta);
  EXPECT_EQ(lost->payload, "beta -");
}

}  // namespace
}  // namespace guild_cluster_watch_end_to_end
}  // namespace korvane::test_helpers

// A guild row on a server of a guild member's link network: the guild trio, and a fourth real
// server on 127.0.0.4 that beta dials by a server link. Its operator adds one of beta's guild
// peers as a guild peer of its own. It cannot know at that moment (it sees the guild's users only
// by their aliases, as beta's), so the add is taken; the peer refuses the dial as one from a
// side of the guild that is already there, and the row says so rather than asking for a row the
// peer's console would refuse to add.

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "binary/reserved_port.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "linked/guild_linked_server.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_linked_peer_row_end_to_end {
namespace {

constexpr std::size_t kBeta = 1;
constexpr std::string_view kLinkSecret = "peer-row-link-secret";
const auto kWait = test_helpers::guild_event_bound();

struct PeerCase {
  const char* name;
  std::size_t peer;  // a guild peer of beta, and no peer of the linked server
};

class GuildLinkedPeerRowTest : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    linked.admin_bind = "127.0.0.1:" + std::to_string(linked_admin.port());
    ASSERT_NO_FATAL_FAILURE(prepare_guild_with_linked_beta(trio, linked, scratch.path() / "linked", kLinkSecret));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(linked));
    ASSERT_NO_FATAL_FAILURE(until_linked(linked, "beta", linked, kWait, [&] { return logs(); }));
    std::string failure;
    session = sign_in_admin(linked_admin.port(), failure);
    ASSERT_FALSE(session.empty()) << failure;
  }

  void TearDown() override {
    if (linked.process) stop_linked_server(linked);
  }

  std::string logs() { return guild_and_linked_stderr(trio, linked); }

  ScratchDir scratch;
  GuildTrio trio;
  LinkedServer linked = linked_server_at("127.0.0.4");
  ReservedPort linked_admin;
  std::vector<std::string> session;
};

TEST_P(GuildLinkedPeerRowTest, TheRowOfABetaPeerSaysItIsAlreadyAGuildPeerOfThisLinkNetwork) {
  GuildMember& peer = trio[GetParam().peer];
  const std::string body = R"({"hostname":")" + peer.name + R"(","port":)" + std::to_string(peer.client_port.port()) +
                           R"(,"connectHost":"127.0.0.1","enabled":true,"key":"00112233445566778899aabbccddeeff",)"
                           R"("autoReconnect":true,"comment":""})";
  const HttpAnswer added = http_request(linked_admin.port(), "POST", "/api/v1/admin/guild-peers", session, body);
  ASSERT_EQ(added.status, 201) << added.body;

  // The peer learns the linked server from beta's server list; a dial before that is refused as
  // from an unknown server, and the next one, 30 s later, as from beta's link network.
  ASSERT_TRUE(linked.process->wait_for_err(
      "KORVANE_GUILD_HANDSHAKE_REFUSED direction=outbound peer=" + peer.name + " reason=13 by=remote", kWait))
      << logs();
  EXPECT_TRUE(trio.wait_for(GetParam().peer, "KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound reason=13 by=local "
                                             "detail=same-cluster"))
      << logs();

  // The log line comes as the refused dial ends; the row records its close a moment later.
  HttpAnswer rows;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  do {
    rows = http_request(linked_admin.port(), "GET", "/api/v1/admin/guild-peers", session);
    if (rows.status == 200 && rows.body.find(R"("reason":13)") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(rows.status, 200) << rows.body;
  EXPECT_NE(rows.body.find(R"("by":"remote")"), std::string::npos) << rows.body;
  EXPECT_NE(rows.body.find(R"("reason":13)"), std::string::npos) << rows.body;
  EXPECT_EQ(rows.body.find(R"("state":"connected")"), std::string::npos) << rows.body;
  // Beta keeps its guild connection with the peer.
  EXPECT_EQ(trio.err(kBeta).find("KORVANE_GUILD_SAME_CLUSTER"), std::string::npos) << logs();
}

INSTANTIATE_TEST_SUITE_P(BetasPeers, GuildLinkedPeerRowTest,
                         ::testing::Values(PeerCase{"alpha", 0}, PeerCase{"gamma", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace guild_linked_peer_row_end_to_end
}  // namespace korvane::test_helpers

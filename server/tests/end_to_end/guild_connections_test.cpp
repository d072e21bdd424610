// Guild connections between three real servers, alpha, beta and gamma, that list each other as
// guild peers: each dials its peers at start and keeps one connection per pair, a killed peer is
// noticed and dialled again once it is back, and a server that stops tells its peers so.

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "guild_trio.hpp"

namespace korvane::test_helpers {
namespace {

constexpr std::size_t kAlpha = 0, kBeta = 1, kGamma = 2;

std::string connected(std::string_view peer) { return "KORVANE_GUILD_CONNECTED peer=" + std::string(peer) + " "; }
std::string disconnected(std::string_view peer) { return "KORVANE_GUILD_DISCONNECTED peer=" + std::string(peer) + " "; }

class GuildConnectionsTest : public ::testing::Test {
 protected:
  void serve_all() {
    ASSERT_NO_FATAL_FAILURE(trio.prepare());
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
  }

  // Each server has written the connected line for both of its peers.
  void expect_all_connected() {
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i == j) continue;
        EXPECT_TRUE(trio.wait_for(i, connected(trio[j].name))) << trio[i].name << "\n" << trio.err(i);
      }
    }
  }

  GuildTrio trio;
};

TEST_F(GuildConnectionsTest, EachServerConnectsToBothPeersAndAKilledPeerIsDialledAgainOnceBack) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());

  trio[kGamma].process->signal(SIGKILL);
  (void)trio[kGamma].process->finish();
  for (const std::size_t i : {kAlpha, kBeta}) {
    EXPECT_TRUE(trio.wait_for(i, disconnected("gamma") + "reason=8 by=network detail=connection-lost\n"))
        << trio.err(i);
  }

  // Back on the same data root, gamma dials both at its start.
  ASSERT_NO_FATAL_FAILURE(trio.serve(kGamma));
  EXPECT_TRUE(trio.wait_for(kGamma, connected("alpha"))) << trio.err(kGamma);
  EXPECT_TRUE(trio.wait_for(kGamma, connected("beta"))) << trio.err(kGamma);
  for (const std::size_t i : {kAlpha, kBeta}) {
    EXPECT_TRUE(trio.wait_for_count(i, connected("gamma"), 2)) << trio.err(i);
  }
}

TEST_F(GuildConnectionsTest, AServerThatStopsTellsItsPeersItIsShuttingDown) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());
  trio[kAlpha].process->signal(SIGTERM);
  const auto stopped = trio[kAlpha].process->finish();
  EXPECT_NE(stopped.err.find(disconnected("beta") + "reason=1 by=local detail=shutdown\n"), std::string::npos)
      << stopped.err;
  for (const std::size_t i : {kBeta, kGamma}) {
    EXPECT_TRUE(trio.wait_for(i, disconnected("alpha") + "reason=1 by=remote detail=\n")) << trio.err(i);
  }
}

}  // namespace
}  // namespace korvane::test_helpers

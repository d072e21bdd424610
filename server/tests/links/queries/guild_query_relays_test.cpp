#include "links/queries/guild_query_relays.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guild_peers_fake.hpp"

namespace korvane::link_queries {
namespace {

using testing::FakeGuildPeers;

GuildAnswerSink answer_sink() { return rt::mpsc::unbounded<GuildShareAnswer>().first; }

TEST(PendingRequestTable, IdsFollowTheLastSkippingZeroAndPendingOnesUpToSixteen) {
  PendingRequestTable table;
  EXPECT_EQ(table.allocate(answer_sink(), kGuildSearchKind), 1u);
  EXPECT_EQ(table.allocate(answer_sink(), kGuildBrowseKind), 2u);
  ASSERT_TRUE(table.take(1).has_value());
  EXPECT_FALSE(table.take(1).has_value());
  EXPECT_EQ(table.take(2)->kind, kGuildBrowseKind);

  table.set_last_id(UINT32_MAX - 1);
  EXPECT_EQ(table.allocate(answer_sink(), kGuildSearchKind), UINT32_MAX);
  EXPECT_EQ(table.allocate(answer_sink(), kGuildSearchKind), 1u);  // 0 is never used
  table.set_last_id(0);
  EXPECT_EQ(table.allocate(answer_sink(), kGuildSearchKind), 2u);  // 1 is still pending

  while (table.size() < PendingRequestTable::kMaxPending) ASSERT_TRUE(table.allocate(answer_sink(), 0).has_value());
  EXPECT_FALSE(table.allocate(answer_sink(), kGuildSearchKind).has_value());
}

TEST(GuildQueryRelays, SearchesGoToEveryPeerThatAnswersThemWithinTheirLimits) {
  struct Case {
    std::string name;
    std::string nick;
    std::uint32_t max_count;
    std::vector<std::string> expected_peers;
    std::uint32_t expected_max = 0;
  };
  const std::vector<Case> cases{
      {"a max count over 1000 is sent as 1000", "bob", 5000, {"east", "west"}, 1000},
      {"a max count of 0 sends nothing", "bob", 0, {}},
      {"a guild user's search is not sent back into the guild", "Carol", 10, {}},
      {"a nick that is no guild token sends nothing", "bo b", 10, {}},
      {"the peer with 16 pending is skipped, the others asked", "dave", 60, {"west"}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGuildPeers peers;
    peers.peers["east"] = {};
    peers.peers["west"] = {};
    peers.peers["browser"] = {.generation = 1, .capabilities = {kGuildBrowseCapability}};
    peers.guild_users.insert("carol");
    if (c.nick == "dave") {
      (void)peers.peers["east"].pending->with([](PendingRequestTable& table) {
        while (table.size() < PendingRequestTable::kMaxPending) (void)table.allocate(answer_sink(), 0);
      });
    }
    const auto sent = send_guild_search_request(peers, c.nick, "FILENAME CONTAINS \"x\"", c.max_count, answer_sink());
    std::vector<std::string> asked;
    for (const auto& [peer, message] : peers.queued) {
      asked.push_back(peer);
      EXPECT_EQ(message.type, kGuildSearchRequestType);
      EXPECT_EQ(message.max_count, c.expected_max);
      EXPECT_EQ(message.server, "here");
      EXPECT_EQ(message.text, "FILENAME CONTAINS \"x\"");
    }
    EXPECT_EQ(asked, c.expected_peers);
    EXPECT_EQ(sent.size(), c.expected_peers.size());
  }
}

TEST(GuildQueryRelays, ARequestThePeerCannotTakeIsWithdrawn) {
  FakeGuildPeers peers;
  peers.peers["east"] = {};
  peers.full.insert("east");
  EXPECT_TRUE(send_guild_search_request(peers, "bob", "q", 10, answer_sink()).empty());
  EXPECT_FALSE(send_guild_browse_request(peers, "bob", "east", "carol", 10, answer_sink()).has_value());
  EXPECT_EQ(peers.pending_on("east"), 0u);
}

TEST(GuildQueryRelays, ABrowseGoesToTheHomePeerOnly) {
  FakeGuildPeers peers;
  peers.peers["east"] = {};
  peers.peers["west"] = {};
  const auto sent = send_guild_browse_request(peers, "bob", "west", "carol", 7, answer_sink());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->peer, "west");
  ASSERT_EQ(peers.queued.size(), 1u);
  EXPECT_EQ(peers.queued[0].second.type, kGuildBrowseRequestType);
  EXPECT_EQ(peers.queued[0].second.text, "carol");
  EXPECT_EQ(peers.queued[0].second.max_count, 7u);
  EXPECT_FALSE(send_guild_browse_request(peers, "bob", "north", "carol", 7, answer_sink()).has_value());
}

TEST(GuildQueryRelays, ACancelGoesOnlyToTheSameConnectionThatStillHasTheRequest) {
  struct Case {
    std::string name;
    bool reconnected;
    bool answered;
    bool expect_cancel;
  };
  const std::vector<Case> cases{
      {"a pending request is withdrawn with 9043", false, false, true},
      {"a peer that reconnected knows nothing of the old id", true, false, false},
      {"a request answered in full is not cancelled", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGuildPeers peers;
    peers.peers["east"] = {};
    const auto sent = send_guild_search_request(peers, "bob", "q", 10, answer_sink());
    ASSERT_EQ(sent.size(), 1u);
    peers.queued.clear();
    if (c.answered) {
      (void)peers.peers["east"].pending->with([&](PendingRequestTable& table) { (void)table.take(sent[0].request_id); });
    }
    if (c.reconnected) {
      peers.peers["east"] = FakeGuildPeers::Peer{.generation = 2};
      (void)peers.peers["east"].pending->with([](PendingRequestTable& table) { (void)table.allocate(answer_sink(), 0); });
    }
    cancel_guild_requests(peers, sent);
    EXPECT_EQ(peers.queued.size(), c.expect_cancel ? 1u : 0u);
    if (c.expect_cancel) {
      EXPECT_EQ(peers.queued[0].second.type, kGuildCancelType);
      EXPECT_EQ(peers.queued[0].second.request_id, sent[0].request_id);
    }
    if (c.reconnected) EXPECT_EQ(peers.pending_on("east"), 1u);  // the new connection's table untouched
    else EXPECT_EQ(peers.pending_on("east"), 0u);
  }
}

}  // namespace
}  // namespace korvane::link_queries

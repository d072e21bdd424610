#include "links/queries/guild_share_answers.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_queries_fixture.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::link_queries {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class GuildShareAnswersTest : public testing::LinkQueriesTest {
 protected:
  std::optional<GuildShareRefusal> search_refusal(std::string query) {
    auto answer = rt::block_on(threads, answer_guild_search(context(), GuildSearchRequest{"carol", std::move(query), 10}));
    if (const auto* code = std::get_if<GuildShareRefusal>(&answer)) return *code;
    return std::nullopt;
  }
  GuildBrowseAnswer browse(std::string nick, std::optional<std::string> presented) {
    return rt::block_on(threads, answer_guild_browse(context(), GuildBrowseRequest{"carol", std::move(nick),
                                                                                   std::move(presented),
                                                                                   std::chrono::system_clock::now() + 30s}));
  }
  static std::optional<GuildShareRefusal> refusal_of(const GuildBrowseAnswer& answer) {
    if (const auto* code = std::get_if<GuildShareRefusal>(&answer)) return *code;
    return std::nullopt;
  }
  void pause_sharing() {
    auto cell = std::make_shared<rt::Mutex<open_nap_settings::ShareLimits>>();
    (void)cell->with([](open_nap_settings::ShareLimits& limits) { limits.search_paused = true; });
    const_cast<LinkedQueryServices&>(context()->services()).launch.share_limits = cell;
  }
};

TEST_F(GuildShareAnswersTest, SearchRefusals) {
  struct Case {
    std::string name;
    std::string query;
    bool paused;
    bool remote_off;
    GuildShareRefusal expected;
  };
  const std::vector<Case> cases{
      {"sharing paused", "FILENAME CONTAINS \"song\"", true, false, 5},
      {"remote searches off", "FILENAME CONTAINS \"song\"", false, true, 5},
      {"a query without a CP932 form", "FILENAME CONTAINS \"\xF0\x9F\x98\x80\"", false, false, 7},
      {"a query that is no search", "hello", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.paused) pause_sharing();
    if (c.remote_off) {
      open_nap_settings::SearchLimitSettings off;
      off.remote_search_enabled = false;
      auto cell = std::make_shared<open_nap_settings::SearchLimitCell>(off);
      const_cast<LinkedQueryServices&>(context()->services()).launch.search_limits = cell;
    }
    EXPECT_EQ(search_refusal(c.query), c.expected);
    const_cast<LinkedQueryServices&>(context()->services()).launch.share_limits = nullptr;
    const_cast<LinkedQueryServices&>(context()->services()).launch.search_limits =
        std::make_shared<open_nap_settings::SearchLimitCell>();
  }
}

TEST_F(GuildShareAnswersTest, ABrowseOfALinkedUserIsRelayedOncePerNameAndItsAnswersComeBack) {
  const_cast<LinkedQueryServices&>(context()->services()).launch.registry = session_registry::SessionRegistry::create();
  settled_link("peer", 5, 9);
  remote_user("alice", 5, 9);
  EXPECT_EQ(refusal_of(browse("nobody", "Carol@guild")), std::optional<GuildShareRefusal>(1));
  EXPECT_EQ(refusal_of(browse("alice", std::nullopt)), std::optional<GuildShareRefusal>(1));

  auto answer = browse("alice", "Carol@guild");
  ASSERT_FALSE(refusal_of(answer).has_value());
  EXPECT_EQ(sent(0), std::vector<std::string>{"211 Carol@guild alice"});
  EXPECT_EQ(refusal_of(browse("alice", "carol@GUILD")), std::optional<GuildShareRefusal>(4));

  auto& queues = std::get<GuildBrowseQueues>(answer);
  (void)context()->inbound_browses().with([](auto& table) {
    auto& inbound = table.at("carol@guild").answers;
    (void)inbound.try_send(testing::client_frame(protocol::kBrowseResultType, "alice \"a.mp3\" 0 1 128 44100 60"));
    (void)inbound.try_send(testing::client_frame(protocol::kBrowseEndType, "alice 567"));
  });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  auto end = queues.end.try_recv();
  while (!end && std::chrono::steady_clock::now() < give_up) {
    rt::block_on(threads, rt::sleep(10ms));
    end = queues.end.try_recv();
  }
  ASSERT_TRUE(end.has_value()) << "no end value";
  EXPECT_EQ(end->nick, "alice");
  EXPECT_EQ(end->address, 567u);
  auto entry = queues.entries.try_recv();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->entry, (GuildEntryFields{"alice", "a.mp3", "0 1 128 44100 60"}));
  // Once the relay ended, a new browse under the name goes.
  const auto open = [&] {
    return *context()->inbound_browses().with([](auto& table) { return table.contains("carol@guild"); });
  };
  EXPECT_TRUE(eventually([&] { return !open(); }));
  EXPECT_FALSE(refusal_of(browse("alice", "Carol@guild")).has_value());
}

TEST_F(GuildShareAnswersTest, BrowseRefusalsBeforeAnyLookUp) {
  pause_sharing();
  EXPECT_EQ(refusal_of(browse("alice", "Carol@guild")), std::optional<GuildShareRefusal>(5));
  const_cast<LinkedQueryServices&>(context()->services()).launch.share_limits = nullptr;
  // Without a readable session registry.
  EXPECT_EQ(refusal_of(browse("alice", "Carol@guild")), std::optional<GuildShareRefusal>(3));
}

}  // namespace
}  // namespace korvane::link_queries

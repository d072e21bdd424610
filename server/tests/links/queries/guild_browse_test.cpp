#include "links/queries/guild_browse.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guild_peers_fake.hpp"
#include "link_queries_fixture.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_queries {
namespace {

using namespace std::chrono_literals;

class GuildBrowseTest : public testing::LinkQueriesTest {};

// The requester is reached through the recording routes: what it reads is "bob 5 9 <type> <text>".
TEST_F(GuildBrowseTest, EntriesUpToTheLimitThenExactlyOneEnd) {
  struct Case {
    std::string name;
    std::uint32_t limit;
    bool show_addresses;
    int entries;
    bool peer_ends;        // the peer sends its end of browse (address 7)
    bool peer_goes;        // the peer's answers stop (the queue closes)
    bool already_ended;    // another path took the browse out of the table
    std::vector<std::string> expected;
    bool cancelled = false;
  };
  const std::string entry = "bob 5 9 212 carol \"a.mp3\" 1 2 3";
  const std::vector<Case> cases{
      {"two of five entries, then the peer's end without the address", 2, false, 5, true, false, false,
       {entry, entry, "bob 5 9 213 carol 0"}},
      {"the address for a requester who may see it", 9, true, 1, true, false, false,
       {entry, "bob 5 9 213 carol 7"}},
      {"the peer's answers stop: the end at once, address 0", 9, true, 0, false, true, false, {"bob 5 9 213 carol 0"}},
      {"the deadline withdraws the request", 9, true, 0, false, false, false, {"bob 5 9 213 carol 0"}, true},
      {"a browse another path ended sends no end", 9, true, 0, true, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes = std::make_shared<testing::RecordingRoutes>();
    hook->install(routes);
    auto peers = std::make_shared<testing::FakeGuildPeers>();
    peers->peers["east"] = {};
    auto [sink, answers] = rt::mpsc::unbounded<GuildShareAnswer>();
    const auto request = send_guild_browse_request(*peers, "bob", "east", "carol", c.limit, sink);
    ASSERT_TRUE(request.has_value());
    if (!c.already_ended) {
      (void)context()->guild_browses().with(
          [&](auto& table) { table.emplace(*request, std::pair{std::string("bob"), session_registry::SessionHandle{}}); });
    }
    for (int i = 0; i < c.entries; ++i) {
      ASSERT_TRUE(sink.send(GuildShareAnswer{*request, GuildShareAnswer::Kind::BrowseEntry, "\"a.mp3\" 1 2 3", 0, ""})
                      .has_value());
    }
    if (c.peer_ends) {
      ASSERT_TRUE(sink.send(GuildShareAnswer{*request, GuildShareAnswer::Kind::BrowseEnd, "", 7, ""}).has_value());
    }
    std::optional<GuildAnswerSink> kept;
    if (!c.peer_goes) kept = sink;
    { auto dropped = std::move(sink); }
    if (c.peer_goes) {
      (void)peers->peers["east"].pending->with([&](PendingRequestTable& table) { (void)table.take(request->request_id); });
    }
    GuildBrowseTask task{.browsed_nick = "carol",
                         .request = *request,
                         .deadline = rt::Clock::now() + (c.cancelled ? 1s : 30s),
                         .answers = std::move(answers),
                         .requester = session_registry::RemoteTarget{"bob", 5, 9},
                         .guild = peers,
                         .entry_limit = c.limit,
                         .raw_utf8 = false,
                         .show_addresses = c.show_addresses};
    const auto ran = rt::block_on(threads, rt::timeout(10s, run_guild_browse(context(), std::move(task))));
    ASSERT_TRUE(ran.has_value()) << "the browse did not end";
    EXPECT_EQ(routes->routed(), c.expected);
    const bool cancel_sent = peers->queued.size() == 2 && peers->queued.back().second.type == kGuildCancelType;
    EXPECT_EQ(cancel_sent, c.cancelled);
  }
}

}  // namespace
}  // namespace korvane::link_queries

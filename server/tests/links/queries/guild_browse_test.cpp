#include "links/queries/guild_browse.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guild_peers_fake.hpp"
#include "links/queries/guild_answer_records.hpp"
#include "link_queries_fixture.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::link_queries {
namespace {

using namespace std::chrono_literals;

class GuildBrowseTest : public testing::LinkQueriesTest {};

// What a peer sends for the browse of carol: one entry (as the guild wire carries it), or its
// end with the address 7.
GuildShareAnswer peer_entry(const GuildPendingRequest& request) {
  return GuildShareAnswer{.request = request,
                          .kind = GuildShareAnswer::Kind::BrowseEntry,
                          .entry = {.nick = "carol", .filename = "a.mp3", .info = "0 100 128 44100 60"}};
}
GuildShareAnswer peer_end(const GuildPendingRequest& request) {
  return GuildShareAnswer{.request = request, .kind = GuildShareAnswer::Kind::BrowseEnd, .address = 7};
}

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
  const std::string entry = "bob 5 9 212 carol \"a.mp3\" 0 100 128 44100 60";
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
      ASSERT_TRUE(sink.send(peer_entry(*request))
                      .has_value());
    }
    if (c.peer_ends) {
      ASSERT_TRUE(sink.send(peer_end(*request)).has_value());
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


// A linked server's requester browsing a guild user: the request goes to the home peer from
// here; what the peer answers reaches the requester through its link.
TEST_F(GuildBrowseTest, ALinkedRequesterGetsTheGuildUsersEntriesUpToTheLimitAndOneEnd) {
  struct Case {
    std::string name;
    bool peer_takes;
    std::vector<std::string> expected;
  };
  const std::string entry = "bob 5 9 212 carol \"a.mp3\" 0 100 128 44100 60";
  const std::vector<Case> cases{
      {"a peer that does not take the request: the end at once", false, {"bob 5 9 213 carol 0"}},
      {"three of five entries, the address hidden", true, {entry, entry, entry, "bob 5 9 213 carol 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes = std::make_shared<testing::RecordingRoutes>();
    hook->install(routes);
    auto peers = std::make_shared<testing::FakeGuildPeers>();
    peers->peers["east"] = {};
    if (!c.peer_takes) peers->full.insert("east");
    LinkGuildBrowse browse{.requester_name = "bob",
                           .requester = session_registry::RemoteTarget{"bob", 5, 9},
                           .browsed_nick = "carol",
                           .home_peer = "east",
                           .guild = peers,
                           .entry_limit = 3,
                           .show_addresses = false};
    auto scenario = [](std::shared_ptr<LinkedShareQueryContext> on, LinkGuildBrowse what,
                       std::shared_ptr<testing::FakeGuildPeers> fake) -> rt::Awaitable<void> {
      const rt::IoContextRef where = co_await rt::current_executor;
      auto running = rt::spawn(where, run_link_browse_of_guild_user(std::move(on), std::move(what)));
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (fake->queued.empty() && !fake->full.contains("east") && std::chrono::steady_clock::now() < give_up) {
        co_await rt::sleep(10ms);
      }
      if (!fake->queued.empty()) {
        const GuildPendingRequest request{"east", 1, fake->queued.front().second.request_id};
        auto sink = fake->sink_of("east", request.request_id);
        for (int i = 0; sink && i < 5; ++i) {
          (void)sink->send(peer_entry(request));
        }
        if (sink) (void)sink->send(peer_end(request));
      }
      (void)co_await running.join();
    };
    const auto ran = rt::block_on(threads, rt::timeout(10s, scenario(context(), std::move(browse), peers)));
    ASSERT_TRUE(ran.has_value()) << "the browse did not end";
    EXPECT_EQ(routes->routed(), c.expected);
  }
}

// A guild peer's browse of a user here: the local browse's entries go on the entry queue, the
// local end does not; the end value follows. A guild runtime that stops reading ends the relay
// with the end cell unfilled.
TEST(LocalBrowseForGuild, EntriesThenTheEndValueOrNothingWhenTheRuntimeGivesUp) {
  rt::Runtime threads;
  for (const bool runtime_reads : {true, false}) {
    SCOPED_TRACE(runtime_reads ? "the runtime reads" : "the runtime gave up");
    auto [local_sender, local] = rt::mpsc::bounded<protocol::Bytes>(8);
    auto [entries_sender, entries] = rt::mpsc::bounded<GuildShareAnswer>(64);
    auto [end_sender, end] = rt::oneshot::channel<GuildBrowseEnd>();
    ASSERT_TRUE(local_sender.try_send(testing::client_frame(protocol::kBrowseResultType, "alice \"a.mp3\" 0 1 128 44100 60")).has_value());
    ASSERT_TRUE(local_sender.try_send(testing::client_frame(protocol::kBrowseResultType, "alice \"b.mp3\" 0 2 128 44100 60")).has_value());
    ASSERT_TRUE(local_sender.try_send(testing::client_frame(protocol::kBrowseEndType, "alice 0")).has_value());
    { auto done = std::move(local_sender); }
    if (!runtime_reads) entries.close();
    rt::block_on(threads, run_local_browse_for_guild(std::move(local), std::move(entries_sender), std::move(end_sender),
                                                     GuildBrowseEnd{"alice", 5}));
    if (runtime_reads) {
      std::vector<std::string> records;
      while (auto entry = entries.try_recv()) records.push_back(format_guild_browse_entry(entry->entry.nick, *entry));
      EXPECT_EQ(records, (std::vector<std::string>{"alice \"a.mp3\" 0 1 128 44100 60", "alice \"b.mp3\" 0 2 128 44100 60"}));
      const auto value = end.try_recv();
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->nick, "alice");
      EXPECT_EQ(value->address, 5u);
    } else {
      EXPECT_FALSE(end.try_recv().has_value());
    }
  }
}

}  // namespace
}  // namespace korvane::link_queries

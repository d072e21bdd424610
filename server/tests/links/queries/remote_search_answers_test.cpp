#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_queries_fixture.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/guild_answer_records.hpp"
#include "links/queries/remote_search_answers.hpp"
#include "message_types.hpp"

namespace korvane::link_queries::remote_search_answers_test {

using testing::client_frame;
using testing::eventually;
using testing::stream_of;
using testing::LinkQueriesTest;

// One guild peer played by the test: each search request is recorded, the answers given up
// front are put on its sink at once, and the request is kept pending (a peer that never ends)
// or answered in full (its sink let go). Each cancel (9043) the peer receives is recorded.
class FakeGuild final : public GuildQueryPeers {
 public:
  FakeGuild() {
    (void)pending->with([](PendingRequestTable& table) { table.set_last_id(8); });
  }
  std::vector<GuildPeerTarget> collect_named_guild_peer_targets(std::uint8_t,
                                                                std::optional<std::string> name) override {
    if (name && *name != "peer") return {};
    return {GuildPeerTarget{"peer", 1, pending}};
  }
  std::string read_guild_local_identity() override { return "here"; }
  bool is_guild_remote_nick(std::string_view) override { return false; }
  bool queue_guild_request(const GuildPeerTarget& target, const GuildRequestMessage& message) override {
    std::lock_guard lock{mutex};
    if (message.type == kGuildCancelType) {
      cancelled.push_back(GuildPendingRequest{target.name, target.generation, message.request_id});
      return true;
    }
    asked.push_back(message.nick + " " + message.text + " " + std::to_string(message.max_count));
    (void)pending->with([&](PendingRequestTable& table) {
      auto sink = table.sink_of(message.request_id);
      for (auto answer : answers) {
        answer.request = GuildPendingRequest{target.name, target.generation, message.request_id};
        if (sink) (void)sink->send(std::move(answer));
      }
      if (!keep_sink) (void)table.take(message.request_id);
    });
    return true;
  }

  std::mutex mutex;
  SharedPendingRequests pending = std::make_shared<rt::Mutex<PendingRequestTable>>();
  std::vector<GuildShareAnswer> answers;
  bool keep_sink = false;
  std::vector<std::string> asked;
  std::vector<GuildPendingRequest> cancelled;
};

const std::string kRowA = "\"a.mp3\" 0 1 128 44100 60 al 16843009 7";
const std::string kRowB = "\"b.mp3\" 0 1 128 44100 60 al 16843009 7";

class RemoteSearchAnswers : public LinkQueriesTest {
 protected:
  RemoteSearchAnswers() { with_guild(); }

  void with_guild() {
    // The context is built once, with the guild in its services.
    LinkedQueryServices services{.launch = login_auth::ShareQueryLaunchContext{.where = threads}};
    services.launch.write_line = [this](std::string_view line) {
      std::lock_guard lock{lines_mutex};
      lines.emplace_back(line);
    };
    services.remote_users = directory;
    services.guild = guild;
    services.search_settling_guard = [this] { return guard_on; };
    queries = build_linked_share_query_context(std::move(services), 65535);
    queries->set_link_runtime(runtime());
  }


  static GuildShareAnswer guild_result(std::string text) {
    return GuildShareAnswer{.kind = GuildShareAnswer::Kind::SearchResult,
                            .result = guild_result_from_payload(text).value()};
  }

  std::shared_ptr<FakeGuild> guild = std::make_shared<FakeGuild>();
  std::shared_ptr<LinkedShareQueryContext> queries;
  bool guard_on = false;
};

TEST_F(RemoteSearchAnswers, LinkedServersSearchGetsLocalThenGuildResultsThenOneEnd) {
  settled_link("hub", 7, 3);
  guild->answers = {guild_result("\"g1.mp3\" 0 1 128 44100 60 gil 0 7"), guild_result("\"g2.mp3\" 0 1 128 44100 60 gil 0 7")};
  LinkSearchAnswerTask task{"bob", "FILENAME CONTAINS \"mp3\"", LinkRoute{7, 3},
                            stream_of({client_frame(protocol::kSearchResultType, kRowA),
                                       client_frame(protocol::kSearchResultType, kRowB),
                                       client_frame(protocol::kSearchResultType, kRowA),
                                       client_frame(protocol::kSearchEndType, "")}),
                            1};
  rt::block_on(threads, run_link_search_answer(queries, std::move(task)));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"8018 bob " + kRowA, "8018 bob " + kRowB, "8018 bob " + kRowA,
                                               "8018 bob \"g1.mp3\" 0 1 128 44100 60 gil 0 7", "8019 bob"}));
  EXPECT_EQ(guild->asked, std::vector<std::string>{"bob FILENAME CONTAINS \"mp3\" 1"});
  EXPECT_TRUE(guild->cancelled.empty()) << "a request answered in full is not cancelled";
}

TEST_F(RemoteSearchAnswers, AGoneLinkWithdrawsTheGuildRequestsAtOnce) {
  settled_link("hub", 7, 3);
  guild->keep_sink = true;  // the peers never answer: only the withdrawal ends the wait
  LinkSearchAnswerTask task{"bob", "x", LinkRoute{7, 2},  // an older session of the link
                            stream_of({client_frame(protocol::kSearchResultType, kRowA)}), 5};
  const auto started = std::chrono::steady_clock::now();
  rt::block_on(threads, run_link_search_answer(queries, std::move(task)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(guild->cancelled, (std::vector<GuildPendingRequest>{{"peer", 1, 9}}));
  EXPECT_EQ(sent(0), std::vector<std::string>{});
}

TEST_F(RemoteSearchAnswers, SilentGuildPeersEndAtTheDeadline) {
  settled_link("hub", 7, 3);
  guild->keep_sink = true;
  queries->set_response_timeout(std::chrono::seconds(1));
  LinkSearchAnswerTask task{"bob", "x", LinkRoute{7, 3}, stream_of({client_frame(protocol::kSearchEndType, "")}), 5};
  rt::block_on(threads, run_link_search_answer(queries, std::move(task)));
  EXPECT_EQ(sent(0), std::vector<std::string>{"8019 bob"});
  EXPECT_EQ(guild->cancelled.size(), 1u);
}

// A guild result reaches the linked server under the sharer's alias, the one name that server
// knows a guild user by (the name shown here without one), and with the sharer's address only
// for a requester who may see addresses.
TEST_F(RemoteSearchAnswers, GuildResultsNameTheSharerByItsAliasAndShowTheAddressOnlyWhenAllowed) {
  struct Case {
    const char* shown;
    const char* alias;
    bool show_addresses;
    std::string expected;
  };
  const Case cases[] = {
      {"gil", "gil(Gm)", true, "8018 bob \"g.mp3\" 0 1 128 44100 60 gil(Gm) 16843009 7"},
      {"gil", "gil(Gm)", false, "8018 bob \"g.mp3\" 0 1 128 44100 60 gil(Gm) 0 7"},
      {"gil_2", "", true, "8018 bob \"g.mp3\" 0 1 128 44100 60 gil_2 16843009 7"},
  };
  settled_link("hub", 7, 3);
  for (const auto& c : cases) {
    GuildShareAnswer answer = guild_result("\"g.mp3\" 0 1 128 44100 60 gil 16843009 7");
    answer.shown_name = c.shown;
    answer.alias = c.alias;
    guild->answers = {answer};
    LinkSearchAnswerTask task{.requester = "bob",
                              .search_text = "x",
                              .route = LinkRoute{7, 3},
                              .results = stream_of({client_frame(protocol::kSearchEndType, "")}),
                              .max_guild_results = 5,
                              .show_addresses = c.show_addresses};
    rt::block_on(threads, run_link_search_answer(queries, std::move(task)));
    EXPECT_EQ(sent(0), (std::vector<std::string>{c.expected, "8019 bob"})) << c.alias << c.show_addresses;
  }
}

// The caller's response time, not the context's, bounds the wait for silent peers.
TEST_F(RemoteSearchAnswers, TheGivenResponseTimeBoundsTheWaitForTheGuild) {
  settled_link("hub", 7, 3);
  guild->keep_sink = true;
  LinkSearchAnswerTask task{.requester = "bob",
                            .search_text = "x",
                            .route = LinkRoute{7, 3},
                            .results = stream_of({client_frame(protocol::kSearchEndType, "")}),
                            .max_guild_results = 5,
                            .response_time = std::chrono::seconds(1)};
  const auto started = std::chrono::steady_clock::now();
  rt::block_on(threads, run_link_search_answer(queries, std::move(task)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(sent(0), std::vector<std::string>{"8019 bob"});
}

class GuildSearchAnswers : public RemoteSearchAnswers {
 protected:
  // Runs the guild peer's search in the background; its answers are collected until it ends.
  void start(GuildSearchAnswerTask task) {
    auto run = [](std::shared_ptr<LinkedShareQueryContext> context, GuildSearchAnswerTask work,
                  std::shared_ptr<std::atomic<bool>> done) -> rt::Awaitable<void> {
      co_await run_guild_search_answer(std::move(context), std::move(work));
      done->store(true);
    };
    rt::spawn(threads, run(queries, std::move(task), done));
  }

  std::vector<std::string> collected() {
    std::vector<std::string> texts;
    while (auto next = answers.try_recv()) {
      sizes.push_back(next->size());
      for (const auto& line : *next) texts.push_back(format_guild_search_result(line, true));
    }
    return texts;
  }


  bool registered(const std::string& name) {
    auto searches = queries->registry()->try_lock();
    if (!searches) return false;  // busy: ask again
    for (const auto& [key, search] : **searches) {
      if (key.name == name && search.finished) return true;
    }
    return false;
  }

  GuildSearchAnswerTask task(std::vector<protocol::Bytes> local, std::uint64_t max, bool link_part) {
    GuildSearchAnswerTask work{stream_of(local), sender, max, std::nullopt};
    if (link_part) work.link_part = GuildSearchLinkPart{"Gil", "FILENAME CONTAINS \"mp3\""};
    return work;
  }

  std::pair<rt::mpsc::Sender<GuildSearchLines>, rt::mpsc::Receiver<GuildSearchLines>> queue =
      rt::mpsc::bounded<GuildSearchLines>(64);
  rt::mpsc::Sender<GuildSearchLines> sender = queue.first;
  rt::mpsc::Receiver<GuildSearchLines>& answers = queue.second;
  std::vector<std::size_t> sizes;  // the lines of each item collected
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(GuildSearchAnswers, LocalResultsThenTheLinkedServersAnswers) {
  settled_link("hub", 7, 3);
  start(task({client_frame(protocol::kSearchResultType, kRowA), client_frame(protocol::kSearchEndType, "")}, 10, true));
  std::vector<std::string> asked;
  ASSERT_TRUE(eventually([&] {
    for (auto& frame : sent(0)) asked.push_back(std::move(frame));
    return !asked.empty() && registered("gil");
  }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("Gil FILENAME CONTAINS \"mp3\""), std::string::npos);
  {
    // The link's result and end, as the link event handling applies them.
    auto searches = queries->registry()->try_lock();
    ASSERT_TRUE(searches.has_value());
    ActiveSearch& search = (*searches)->begin()->second;
    EXPECT_EQ(search.limit, 9u);
    EXPECT_EQ(search.link_pending, (std::map<std::uint32_t, server_link::LinkGeneration>{{7, 3}}));
    ASSERT_TRUE(search.user_queue->try_send(client_frame(protocol::kSearchResultType, kRowB)).has_value());
    search.link_pending.clear();
  }
  rt::block_on(threads, finish_search_if_complete(*queries, SearchKey{"gil", {0, 0, 0}}));
  ASSERT_TRUE(eventually([&] { return done->load(); }));
  EXPECT_EQ(collected(), (std::vector<std::string>{kRowA, kRowB}));
  EXPECT_TRUE((*queries->registry()->try_lock())->empty());
}

TEST_F(GuildSearchAnswers, WhatStaysLocal) {
  settled_link("hub", 7, 3);
  struct Case {
    std::string name;
    std::uint64_t max;
    bool link_part;
    bool other_search;  // another relayed search of the same name is registered
    std::size_t local_results;
  };
  const std::vector<Case> cases = {
      {"no link part granted", 10, false, false, 2},
      {"the maximum reached locally", 2, true, false, 2},
      {"another relayed search of the name", 10, true, true, 2},
  };
  for (const auto& c : cases) {
    if (c.other_search) {
      ActiveSearch other;
      other.request_id = 99;
      (*queries->registry()->try_lock())->emplace(SearchKey{"gil", {1, 2, 3}}, std::move(other));
    }
    done->store(false);
    start(task({client_frame(protocol::kSearchResultType, kRowA), client_frame(protocol::kSearchResultType, kRowB)},
               c.max, c.link_part));
    ASSERT_TRUE(eventually([&] { return done->load(); })) << c.name;
    EXPECT_EQ(collected().size(), c.local_results) << c.name;
    EXPECT_EQ(sent(0), std::vector<std::string>{}) << c.name;
    (*queries->registry()->try_lock())->clear();
  }
}

// The results of the local search's batches already waiting go to the guild together, in items
// of at most 64 lines, in their order, every result once.
TEST_F(GuildSearchAnswers, ResultsAreHandedOverInBatchesOfAtMostSixtyFourLines) {
  std::string many;
  std::vector<std::string> rows;
  for (int i = 0; i < 130; ++i) {
    rows.push_back("\"f" + std::to_string(i) + ".mp3\" 0 1 128 44100 60 al 16843009 7");
    many.append(client_frame(protocol::kSearchResultType, rows.back()).view());
  }
  start(task({protocol::Bytes::from_string(std::move(many)), client_frame(protocol::kSearchResultType, kRowA)}, 200,
             false));
  ASSERT_TRUE(eventually([&] { return done->load(); }));
  rows.push_back(kRowA);
  EXPECT_EQ(collected(), rows);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 64, 3}));
}

TEST_F(GuildSearchAnswers, ASettlingLinkIsNotWaitedFor) {
  link("young", link_services::testing::announced("young", 8), 4);  // registered just now
  guard_on = true;
  start(task({client_frame(protocol::kSearchResultType, kRowA)}, 10, true));
  ASSERT_TRUE(eventually([&] { return done->load(); }));
  EXPECT_EQ(collected(), std::vector<std::string>{kRowA});
  EXPECT_EQ(sent(0).size(), 1u);  // asked all the same
  EXPECT_TRUE((*queries->registry()->try_lock())->empty());
}

TEST_F(GuildSearchAnswers, SilentLinksEndAtTheDeadline) {
  settled_link("hub", 7, 3);
  queries->set_response_timeout(std::chrono::seconds(1));
  start(task({client_frame(protocol::kSearchResultType, kRowA)}, 10, true));
  ASSERT_TRUE(eventually([&] { return done->load(); }));
  EXPECT_EQ(collected(), std::vector<std::string>{kRowA});
  EXPECT_TRUE((*queries->registry()->try_lock())->empty());
}

}  // namespace korvane::link_queries::remote_search_answers_test

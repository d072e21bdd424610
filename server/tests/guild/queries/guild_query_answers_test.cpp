#include "guild/queries/guild_query_answers.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../relay/guild_relay_fixture.hpp"
#include "guild/queries/guild_query_requests.hpp"
#include "links/queries/guild_share_answers.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {
namespace {

using namespace std::chrono_literals;
using link_queries::GuildShareAnswer;

// The share-query provider played by the test: it records each call and answers with the
// results given (as a stream that then ends), a refusal, or never (until the test ends).
class FakeShareQuery final : public link_queries::GuildShareQueryHandler {
 public:
  rt::Awaitable<link_queries::GuildSearchAnswer> answer_guild_search(link_queries::GuildSearchRequest request) override {
    record(request.requester + " " + request.query + " " + std::to_string(request.max_results));
    if (never) co_await hold();
    if (refusal) co_return *refusal;
    auto [sender, receiver] = rt::mpsc::bounded<link_queries::GuildSearchLines>(64);
    // In items of three lines, as the provider hands over a batch of results.
    link_queries::GuildSearchLines lines;
    for (std::size_t i = 0; i < results; ++i) {
      GuildShareAnswer line{.kind = GuildShareAnswer::Kind::SearchResult,
                            .result = {"song" + std::to_string(i) + ".mp3", "0 100 128 44100 60", "bob", 7, "3"}};
      lines.push_back(std::move(line));
      if (lines.size() == 3 || i + 1 == results) (void)sender.try_send(std::exchange(lines, {}));
    }
    co_return std::move(receiver);
  }
  rt::Awaitable<link_queries::GuildBrowseAnswer> answer_guild_browse(link_queries::GuildBrowseRequest request) override {
    record(request.requester + " " + request.browsed + " " + request.presented_name.value_or("-"));
    if (never) co_await hold();
    if (refusal) co_return *refusal;
    auto [entries, entries_receiver] = rt::mpsc::bounded<GuildShareAnswer>(64);
    auto [end, end_receiver] = rt::oneshot::channel<link_queries::GuildBrowseEnd>();
    for (std::size_t i = 0; i < results; ++i) {
      GuildShareAnswer line{.kind = GuildShareAnswer::Kind::BrowseEntry,
                            .entry = {"Bob", "f" + std::to_string(i) + ".mp3", "0 100 128 44100 60"}};
      (void)entries.try_send(std::move(line));
    }
    if (report) (void)std::move(end).send(link_queries::GuildBrowseEnd{"Bob", 0});
    co_return link_queries::GuildBrowseQueues{std::move(entries_receiver), std::move(end_receiver)};
  }

  std::vector<std::string> calls() {
    std::lock_guard lock{mutex};
    return asked;
  }
  void release() {
    std::lock_guard lock{mutex};
    held.clear();
  }

  std::size_t results = 0;
  std::optional<std::uint8_t> refusal;
  bool never = false;
  bool report = true;

 private:
  void record(std::string call) {
    std::lock_guard lock{mutex};
    asked.push_back(std::move(call));
  }
  // Completes once the test lets go of the call's sender.
  rt::Awaitable<void> hold() {
    auto [sender, receiver] = rt::mpsc::unbounded<int>();
    {
      std::lock_guard lock{mutex};
      held.push_back(std::move(sender));
    }
    (void)co_await receiver.recv();
  }

  std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<rt::mpsc::UnboundedSender<int>> held;
};

rt::Awaitable<void> serve_on_runtime(GuildService* service, const GuildQueryConnection* connection,
                                     const GuildMessage* request) {
  const rt::IoContextRef where = co_await rt::current_executor;
  if (const auto* search = std::get_if<SearchRequest>(request)) {
    serve_guild_query_request(*service, *connection, where, *search);
  } else if (const auto* browse = std::get_if<BrowseRequest>(request)) {
    serve_guild_query_request(*service, *connection, where, *browse);
  }
}

class GuildQueryAnswersTest : public GuildRelayFixture {
 protected:
  void SetUp() override {
    GuildRelayFixture::SetUp();
    announce(online("carol"));
  }
  void TearDown() override { provider->release(); }

  void install_provider() { ASSERT_TRUE(install_guild_share_query_provider(*service, provider)); }
  void set_limits(std::chrono::milliseconds window, std::chrono::milliseconds margin) {
    ASSERT_TRUE(service->query_time_limits().with([&](GuildQueryTimeLimits& limits) {
      limits.window = window;
      limits.margin = margin;
    }));
  }

  void ask(const GuildMessage& request) { rt::block_on(runtime, serve_on_runtime(service.get(), &connection, &request)); }

  static GuildMessage search(std::uint32_t id, std::string nick = "carol", std::uint32_t max = 10) {
    return SearchRequest{"ab.example", id, std::move(nick), max, "FILENAME CONTAINS \"song\""};
  }
  static GuildMessage browse(std::uint32_t id, std::string nick = "carol", std::uint32_t max = 10) {
    return BrowseRequest{"ab.example", id, std::move(nick), max, "bob"};
  }

  // The messages queued for the peer until `done` holds for them all (at most five seconds).
  std::vector<GuildMessage> until(const std::function<bool(const std::vector<GuildMessage>&)>& done,
                                  std::chrono::milliseconds bound = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
      auto more = drain(queue.receiver);
      if (more.empty()) {
        (void)rt::block_on(runtime, rt::sleep(5ms));
        continue;
      }
      seen.insert(seen.end(), more.begin(), more.end());
    }
    return seen;
  }
  static bool has_end(const std::vector<GuildMessage>& messages, std::size_t ends = 1) {
    return static_cast<std::size_t>(std::ranges::count_if(messages, [](const GuildMessage& m) {
             return std::holds_alternative<SearchEnd>(m) || std::holds_alternative<BrowseEnd>(m);
           })) >= ends;
  }
  std::size_t answering() {
    return *connection.queries->with([](GuildQueryMaps& maps) { return maps.answering.size(); });
  }

  std::shared_ptr<FakeShareQuery> provider = std::make_shared<FakeShareQuery>();
  GuildPeerQueue queue = new_guild_peer_queue();
  GuildQueryConnection connection{origin(), queue.sender, std::make_shared<GuildQueryTable>()};
  std::vector<GuildMessage> seen;
};

TEST_F(GuildQueryAnswersTest, EachRequestEndsWithExactlyOneEndMessage) {
  struct Case {
    std::string what;
    bool installed;
    std::size_t results;
    std::optional<std::uint8_t> refusal;
    GuildMessage request;
    std::vector<GuildMessage> expected;
  };
  const auto result = [](std::uint32_t id, int n) -> GuildMessage {
    return SearchResult{"beta", id,
                        SearchResultRecord{"song" + std::to_string(n) + ".mp3", "0 100 128 44100 60", "bob", 7, "3"}};
  };
  const auto entry = [](std::uint32_t id, int n) -> GuildMessage {
    return BrowseEntry{"beta", id, BrowseEntryRecord{"Bob", "f" + std::to_string(n) + ".mp3", "0 100 128 44100 60"}};
  };
  const std::vector<Case> cases{
      {"no provider: a search", false, 0, std::nullopt, search(1), {SearchEnd{"beta", 1, 3, 0}}},
      {"no provider: a browse", false, 0, std::nullopt, browse(2), {BrowseEnd{"beta", 2, 3, "bob", 0}}},
      {"a requester the peer never announced: a search", true, 2, std::nullopt, search(3, "nobody"),
       {SearchEnd{"beta", 3, 13, 0}}},
      {"a requester the peer never announced: a browse", true, 2, std::nullopt, browse(4, "nobody"),
       {BrowseEnd{"beta", 4, 13, "bob", 0}}},
      {"more results than the maximum: exactly the maximum", true, 5, std::nullopt, search(5, "carol", 3),
       {result(5, 0), result(5, 1), result(5, 2), SearchEnd{"beta", 5, 0, 3}}},
      {"a maximum inside the provider's second batch", true, 7, std::nullopt, search(10, "carol", 5),
       {result(10, 0), result(10, 1), result(10, 2), result(10, 3), result(10, 4), SearchEnd{"beta", 10, 0, 5}}},
      {"fewer results than the maximum", true, 1, std::nullopt, search(6), {result(6, 0), SearchEnd{"beta", 6, 0, 1}}},
      {"the provider's refusal is passed on", true, 0, std::uint8_t{5}, search(7), {SearchEnd{"beta", 7, 5, 0}}},
      {"a browse: its entries and the report's nick", true, 2, std::nullopt, browse(8),
       {entry(8, 0), entry(8, 1), BrowseEnd{"beta", 8, 0, "Bob", 2}}},
      {"a browse refused by the provider", true, 0, std::uint8_t{2}, browse(9), {BrowseEnd{"beta", 9, 2, "bob", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    provider = std::make_shared<FakeShareQuery>();
    provider->results = c.results;
    provider->refusal = c.refusal;
    if (c.installed) install_provider();
    queue = new_guild_peer_queue();
    connection = GuildQueryConnection{origin(), queue.sender, std::make_shared<GuildQueryTable>()};
    seen.clear();
    ask(c.request);
    EXPECT_EQ(until([](const auto& m) { return has_end(m); }), c.expected);
    EXPECT_EQ(answering(), 0u) << "the query's place is freed";
  }
}

TEST_F(GuildQueryAnswersTest, TheProviderIsAskedUnderTheRequestersDisplayNameAndAlias) {
  install_provider();
  ask(search(1, "carol", 7));
  ask(browse(2));
  (void)until([](const auto& m) { return has_end(m, 2); });
  EXPECT_EQ(provider->calls(),
            (std::vector<std::string>{"carol FILENAME CONTAINS \"song\" 7", "carol bob carol(AB)"}));
}

TEST_F(GuildQueryAnswersTest, TheSeventeenthConcurrentQueryGetsStatusFourAndADuplicateIdAnErrorReport) {
  provider->never = true;
  install_provider();
  for (std::uint32_t id = 1; id <= 16; ++id) ask(search(id));
  ask(search(17));
  ask(browse(18));
  ask(search(3));
  const auto messages = until([](const auto& m) { return m.size() >= 3; });
  EXPECT_EQ(messages, (std::vector<GuildMessage>{SearchEnd{"beta", 17, 4, 0}, BrowseEnd{"beta", 18, 4, "bob", 0},
                                                 ErrorReport{9050, 6, ""}}));
  EXPECT_EQ(answering(), 16u) << "the first queries go on";
}

TEST_F(GuildQueryAnswersTest, AProviderThatNeverAnswersEndsAtTheDeadlineAndFreesThePlace) {
  set_limits(300ms, 100ms);
  provider->never = true;
  install_provider();
  ask(search(1));
  ask(browse(2));
  const auto started = std::chrono::steady_clock::now();
  const auto messages = until([](const auto& m) { return has_end(m, 2); });
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "not before the window";
  EXPECT_EQ(messages, (std::vector<GuildMessage>{SearchEnd{"beta", 1, 0, 0}, BrowseEnd{"beta", 2, 0, "bob", 0}}));
  EXPECT_EQ(answering(), 0u);
  // The freed place takes a new query with the same id.
  provider->never = false;
  provider->results = 1;
  seen.clear();
  ask(search(1));
  EXPECT_EQ(until([](const auto& m) { return has_end(m); }).back(), (GuildMessage{SearchEnd{"beta", 1, 0, 1}}));
}

TEST_F(GuildQueryAnswersTest, ABrowseWhoseReportNeverComesEndsAtTheDeadlineWithTheTarget) {
  set_limits(300ms, 100ms);
  provider->results = 1;
  provider->report = false;
  install_provider();
  ask(browse(4));
  const auto messages = until([](const auto& m) { return has_end(m); });
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), (GuildMessage{BrowseEnd{"beta", 4, 0, "bob", 1}}));
}

TEST_F(GuildQueryAnswersTest, ACancelledQueryEndsSilently) {
  provider->never = true;
  install_provider();
  ask(search(5));
  ASSERT_EQ(answering(), 1u);
  // The teardown's cancel: every flag set, the map emptied.
  (void)connection.queries->with([](GuildQueryMaps& maps) { (void)take_guild_query_table(maps); });
  provider->release();
  set_limits(200ms, 50ms);
  ask(search(6));  // a later query still ends; the cancelled one sent nothing
  const auto messages = until([](const auto& m) { return has_end(m); }, 3000ms);
  EXPECT_EQ(messages, (std::vector<GuildMessage>{SearchEnd{"beta", 6, 0, 0}}));
}

// A peer's 9051 reaches the relayed search of its id under the sharer's name as shown here;
// anything else changes nothing.
TEST_F(GuildQueryAnswersTest, APeersSearchResultReachesItsRelayedSearchUnderTheSharersShownName) {
  log_in("dave");
  announce(online("dave"));  // taken here: shown as dave(AB)
  auto [sink, answers] = rt::mpsc::unbounded<GuildShareAnswer>();
  std::uint32_t search_id = 0, browse_id = 0;
  ASSERT_TRUE(connection.queries->with([&](GuildQueryMaps& maps) {
    (void)maps.relayed->with([&](link_queries::PendingRequestTable& table) {
      search_id = table.allocate(sink, link_queries::kGuildSearchKind).value();
      browse_id = table.allocate(sink, link_queries::kGuildBrowseKind).value();
    });
  }));
  const auto result = [](std::uint32_t id, std::string nick) {
    return SearchResult{"ab.example", id, SearchResultRecord{"a.mp3", "0 100 128 44100 60", std::move(nick), 9, "3"}};
  };
  struct Case {
    std::string what;
    SearchResult message;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases{
      {"a sharer whose name is taken here", result(search_id, "dave"), "dave(AB)"},
      {"a sharer shown under its own nick", result(search_id, "carol"), "carol"},
      {"a sharer the peer never announced", result(search_id, "zed"), std::nullopt},
      {"an id waiting as a browse", result(browse_id, "carol"), std::nullopt},
      {"an id never relayed", result(999, "carol"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    accept_guild_search_result(*service, connection, c.message);
    auto got = answers.try_recv();
    if (!c.shown) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, GuildShareAnswer::Kind::SearchResult);
    EXPECT_EQ(got->shown_name, *c.shown);
    EXPECT_EQ(got->request, (link_queries::GuildPendingRequest{"ab.example", 1, search_id}));
    EXPECT_EQ(got->result, (link_queries::GuildResultFields{"a.mp3", "0 100 128 44100 60", c.message.result.nick, 9, "3"}));
  }
  // The next result of the same sharer for the same search is shown alike; once the peer says
  // the sharer left, its results are dropped.
  accept_guild_search_result(*service, connection, result(search_id, "carol"));
  auto again = answers.try_recv();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->shown_name, "carol");
  apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "carol"});
  accept_guild_search_result(*service, connection, result(search_id, "carol"));
  EXPECT_FALSE(answers.try_recv().has_value()) << "a sharer who left";
}

// A run of a peer's 9051s handed over together reaches each search in order, as the same
// results one by one would: the sharer's shown name, the sharers not announced and the ids not
// waiting as searches dropped, and the last sharer remembered for what follows.
TEST_F(GuildQueryAnswersTest, ARunOfSearchResultsReachesItsSearchesAsOneByOne) {
  log_in("dave");
  announce(online("dave"));  // taken here: shown as dave(AB)
  auto [first_sink, first] = rt::mpsc::unbounded<GuildShareAnswer>();
  auto [second_sink, second] = rt::mpsc::unbounded<GuildShareAnswer>();
  std::uint32_t a = 0, b = 0, browse_id = 0;
  ASSERT_TRUE(connection.queries->with([&](GuildQueryMaps& maps) {
    (void)maps.relayed->with([&](link_queries::PendingRequestTable& table) {
      a = table.allocate(first_sink, link_queries::kGuildSearchKind).value();
      b = table.allocate(second_sink, link_queries::kGuildSearchKind).value();
      browse_id = table.allocate(first_sink, link_queries::kGuildBrowseKind).value();
    });
  }));
  const auto result = [](std::uint32_t id, std::string nick, std::string file) {
    return SearchResult{"ab.example", id, SearchResultRecord{std::move(file), "0 100 128 44100 60", std::move(nick), 9, "3"}};
  };
  std::vector<SearchResult> run{result(a, "carol", "1.mp3"),   result(a, "carol", "2.mp3"),
                                result(a, "dave", "3.mp3"),    result(a, "zed", "4.mp3"),
                                result(browse_id, "carol", "5.mp3"), result(999, "carol", "6.mp3"),
                                result(b, "carol", "7.mp3"),   result(a, "CAROL", "8.mp3")};
  accept_guild_search_results(*service, connection, run);
  const auto received = [](rt::mpsc::Receiver<GuildShareAnswer>& answers) {
    std::vector<std::string> got;
    while (auto answer = answers.try_recv()) {
      got.push_back(answer->result.filename + " " + answer->shown_name + " " + std::to_string(answer->request.request_id));
    }
    return got;
  };
  const std::string id_a = std::to_string(a);
  EXPECT_EQ(received(first), (std::vector<std::string>{"1.mp3 carol " + id_a, "2.mp3 carol " + id_a,
                                                        "3.mp3 dave(AB) " + id_a, "8.mp3 carol " + id_a}));
  EXPECT_EQ(received(second), (std::vector<std::string>{"7.mp3 carol " + std::to_string(b)}));
  // The run's last sharer is remembered: once the peer says it left, its next result is dropped.
  apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "carol"});
  std::vector<SearchResult> after{result(a, "CAROL", "9.mp3")};
  accept_guild_search_results(*service, connection, after);
  EXPECT_TRUE(received(first).empty()) << "a sharer who left";
}

}  // namespace
}  // namespace korvane::guild

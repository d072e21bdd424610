// Searches and browses between linked servers as this server's link branches apply them: a
// linked server's search (200) and browse (211) checked and handed to the link query worker,
// or answered with their end alone; and the results (8018) and ends (8019) of a search a user
// here started, delivered to that user's result stream with exactly one 202.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/linked/queries/linked_browse_requests.hpp"
#include "commands/linked/linked_command_branches.hpp"
#include "commands/linked/queries/linked_search_requests.hpp"
#include "commands/linked/queries/linked_search_results.hpp"
#include "links/queries/guild_query_relays.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "linked_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

// What a job handed to the worker asked for, in a form a test compares.
struct QueuedJob {
  std::string kind;  // "search", "end", "browse" or "reply"
  std::string requester;
  std::uint32_t link_id = 0;
  std::uint64_t generation = 0;
  std::string detail;  // the browsed nick, or the reply's type and payload
  friend bool operator==(const QueuedJob&, const QueuedJob&) = default;
};

std::ostream& operator<<(std::ostream& out, const QueuedJob& job) {
  return out << job.kind << " " << job.requester << " via " << job.link_id << "/" << job.generation << " "
             << job.detail;
}

// One guild peer, gamma, with its user gail shown here as gail(Gm): the requests it is sent are
// recorded. It answers searches only once `answers_searches` is set.
class GammaGuildPeers final : public link_queries::GuildQueryPeers {
 public:
  std::vector<link_queries::GuildPeerTarget> collect_named_guild_peer_targets(std::uint8_t capability,
                                                                              std::optional<std::string> name) override {
    if (name && *name != "gamma") return {};
    if (capability == link_queries::kGuildSearchCapability && !answers_searches) return {};
    return {link_queries::GuildPeerTarget{"gamma", 1, pending}};
  }
  std::string read_guild_local_identity() override { return "here"; }
  bool is_guild_remote_nick(std::string_view) override { return false; }
  std::optional<std::pair<std::string, std::string>> find_guild_user(std::string_view name) override {
    if (name != "gail(Gm)") return std::nullopt;
    return std::pair{std::string("gamma"), std::string("gail")};
  }
  bool queue_guild_request(const link_queries::GuildPeerTarget& target,
                           const link_queries::GuildRequestMessage& message) override {
    std::lock_guard lock{mutex};
    sent.push_back(target.name + " " + std::to_string(message.type) + " " + message.nick + " " + message.text);
    return true;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock{mutex};
    return sent;
  }

  link_queries::SharedPendingRequests pending = std::make_shared<rt::Mutex<link_queries::PendingRequestTable>>();
  std::atomic<bool> answers_searches = false;

 private:
  std::mutex mutex;
  std::vector<std::string> sent;
};

class LinkedShareQueryTest : public LinkedCommandsTest {
 protected:
  LinkedShareQueryTest() {
    auto [sender, receiver] = rt::mpsc::bounded<link_queries::LinkQueryJob>(2);
    jobs.emplace(std::move(receiver));
    link_queries::LinkedQueryServices services{.launch = login_auth::ShareQueryLaunchContext{.where = runtime_}};
    services.launch.registry = registry;
    services.launch.share_limits = share_limits;
    services.launch.search_limits = search_limits;
    services.launch.max_payload = 65535;
    services.remote_users = directory;
    services.locale = protocol_text::ProtocolLocale::En;
    services.search_settling_guard = [this] { return gate; };
    services.browse_settling_guard = [this] { return gate; };
    services.guild = guild;
    queries = std::make_shared<link_queries::LinkedShareQueryContext>(std::move(services), 65535, std::move(sender));
    queries->set_link_runtime(link_runtime);
    context.server.linked_share_query = queries;
    remote_user("leech", 0, kB);
    remote_user("older", 1, kB, kSession - 1);
  }

  std::vector<QueuedJob> queued() {
    std::vector<QueuedJob> taken;
    while (auto job = jobs->try_recv()) {
      if (auto* search = std::get_if<link_queries::SearchAnswersJob>(&*job)) {
        taken.push_back({"search", search->requester, search->route.link_id, search->route.generation, ""});
      } else if (auto* end = std::get_if<link_queries::SearchEndJob>(&*job)) {
        taken.push_back({"end", end->requester, end->route.link_id, end->route.generation, ""});
      } else if (auto* browse = std::get_if<link_queries::BrowseAnswersJob>(&*job)) {
        taken.push_back({"browse", browse->requester, browse->route.link_id, browse->route.generation,
                         browse->browsed_nick});
      } else if (auto* reply = std::get_if<link_queries::SingleReplyJob>(&*job)) {
        taken.push_back({"reply", reply->requester, reply->route.link_id, reply->route.generation,
                         std::to_string(reply->message.type) + " " + reply->message.payload.to_string()});
      }
    }
    return taken;
  }

  void pause_sharing() {
    ASSERT_TRUE(share_limits->with([](open_nap_settings::ShareLimits& limits) { limits.search_paused = true; }));
  }
  void remote_search(bool enabled) {
    ASSERT_TRUE(search_limits->with(
        [enabled](open_nap_settings::SearchLimitSettings& limits) { limits.remote_search_enabled = enabled; }));
  }

  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits =
      std::make_shared<rt::Mutex<open_nap_settings::ShareLimits>>();
  std::shared_ptr<open_nap_settings::SearchLimitCell> search_limits =
      std::make_shared<open_nap_settings::SearchLimitCell>();
  std::optional<rt::mpsc::Receiver<link_queries::LinkQueryJob>> jobs;
  std::shared_ptr<GammaGuildPeers> guild = std::make_shared<GammaGuildPeers>();
  std::shared_ptr<link_queries::LinkedShareQueryContext> queries;
  bool gate = false;
};

// --- Searches of linked servers' users ---

class LinkedSearchRequestTest : public LinkedShareQueryTest {
 protected:
  LinkEventDisposition search(const std::string& payload, LinkEventRoute route = LinkEventRoute::Broadcast) {
    return run(apply_linked_search_request, event_of(200, payload, route));
  }
};

TEST_F(LinkedSearchRequestTest, ASearchIsRunHereOrAnsweredWithItsEndAlone) {
  const std::uint32_t b = kB;
  const struct {
    const char* name;
    std::string payload;
    std::vector<QueuedJob> jobs;
    std::vector<std::string> lines;
  } cases[] = {
      {"a search of a user known through the link", "bob FILENAME CONTAINS \"jazz\"",
       {{"search", "bob", b, kSession, ""}}, {}},
      {"only the requester", "bob", {{"end", "bob", b, kSession, ""}}, {}},
      {"a query that does not parse", "bob FILENAME", {{"end", "bob", b, kSession, ""}}, {}},
      {"a requester nobody reported", "zed FILENAME CONTAINS \"jazz\"", {{"end", "zed", b, kSession, ""}}, {}},
      {"a requester reported through an earlier session", "older FILENAME CONTAINS \"jazz\"",
       {{"end", "older", b, kSession, ""}},
       {std::string(kSearchRouteMismatchLine)}},
      {"a requester reported through another server", "carol FILENAME CONTAINS \"jazz\"",
       {{"end", "carol", b, kSession, ""}},
       {std::string(kSearchRouteMismatchLine)}},
      {"a payload that starts with a space", " bob FILENAME CONTAINS \"jazz\"", {}, {std::string(kSearchInvalidPayloadLine)}},
      {"an empty payload", "", {}, {std::string(kSearchInvalidPayloadLine)}},
      {"a requester that is not CP932", "b\x81 FILENAME CONTAINS \"jazz\"", {},
       {std::string(kSearchInvalidEncodingLine)}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(search(c.payload), LinkEventDisposition::Applied) << c.name;
    EXPECT_EQ(queued(), c.jobs) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_TRUE(sent_to_b().empty()) << c.name;
  }
}

TEST_F(LinkedSearchRequestTest, ALeechIsToldTheEndStraightAway) {
  EXPECT_EQ(search("leech FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{8019, "leech"}}));
  EXPECT_TRUE(routes->routed.empty());
}

TEST_F(LinkedSearchRequestTest, WhileSharingIsPausedTheRequesterIsToldWhyAndThenTheEnd) {
  pause_sharing();
  EXPECT_EQ(search("bob FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(routes->routed, (std::vector<RecordingRoutes::Routed>{
                                {"bob", kB, kSession, 404,
                                 "Sharing and searching are paused for maintenance. Please try again later."}}));
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{8019, "bob"}}));
}

TEST_F(LinkedSearchRequestTest, ARefusedSearchIsAnsweredWithItsEndWithoutALine) {
  // The remote search switch off, then the settling gate on a link that just synchronized.
  remote_search(false);
  EXPECT_EQ(search("bob FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), (std::vector<QueuedJob>{{"end", "bob", kB, kSession, ""}}));
  remote_search(true);
  gate = true;
  (**link_runtime->link_state().try_lock()).sessions.at("b").registered_at = server_link::LinkClock::now();
  EXPECT_EQ(search("bob FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), (std::vector<QueuedJob>{{"end", "bob", kB, kSession, ""}}));
  // Settled long ago, the gate lets it through.
  (**link_runtime->link_state().try_lock()).sessions.at("b").registered_at =
      server_link::LinkClock::now() - std::chrono::minutes(5);
  EXPECT_EQ(search("bob FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), (std::vector<QueuedJob>{{"search", "bob", kB, kSession, ""}}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedSearchRequestTest, AFullWorkerQueueDropsTheSearchWithALineEachTime) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(search("bob"), LinkEventDisposition::Applied);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(search("bob FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_EQ(lines, (std::vector<std::string>(2, std::string(kSearchQueueFullLine))));
  EXPECT_EQ(queued().size(), 2u);
}

// With a guild peer that answers searches, the search goes to it as well as to the shares here,
// from a task of its own that ends the answer itself (no job for the worker): once the peer
// stays silent past the response time, the requester's server reads its one end.
TEST_F(LinkedSearchRequestTest, WithAGuildPeerThatAnswersSearchesThePeerIsAskedTooAndTheEndComesOnce) {
  guild->answers_searches = true;
  queries->set_response_timeout(std::chrono::seconds(1));
  EXPECT_EQ(search("bob FILENAME CONTAINS \"jazz\""), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), std::vector<QueuedJob>{}) << "nothing for the worker";
  std::vector<Sent> sent;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sent.empty() && std::chrono::steady_clock::now() < deadline) {
    sent = sent_to_b();
    if (sent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sent, (std::vector<Sent>{{8019, "bob"}}));
  const auto requests = guild->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "gamma 9050 bob FILENAME CONTAINS \"jazz\"");
  // A query that is no search is answered with its end alone, through the worker.
  EXPECT_EQ(search("bob FILENAME"), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), (std::vector<QueuedJob>{{"end", "bob", kB, kSession, ""}}));
}

// --- Browses of users here ---

class LinkedBrowseRequestTest : public LinkedShareQueryTest {
 protected:
  LinkEventDisposition browse(const std::string& payload, LinkEventRoute route = LinkEventRoute::Direct,
                              std::uint32_t from = kB) {
    return run(apply_linked_browse_request, event_of(211, payload, route, from));
  }
};

TEST_F(LinkedBrowseRequestTest, ABrowseIsAnsweredByTheWorkerOrWithItsEndAlone) {
  local("dana", 1);
  const std::uint32_t b = kB;
  const struct {
    const char* name;
    std::string payload;
    std::vector<QueuedJob> jobs;
    std::vector<std::string> lines;
  } cases[] = {
      {"a user here", "bob dana", {{"browse", "bob", b, kSession, "dana"}}, {}},
      {"a Leech", "leech dana", {{"reply", "leech", b, kSession, "213 dana 0"}}, {}},
      {"no target", "bob", {}, {}},
      {"a requester nobody reported", "zed dana", {}, {}},
      {"a requester reported through an earlier session", "older dana", {}, {std::string(kBrowseRouteMismatchLine)}},
      {"a payload that starts with a space", " bob dana", {}, {std::string(kBrowseInvalidPayloadLine)}},
      {"a target that is not CP932", "bob d\x81", {}, {}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(browse(c.payload), LinkEventDisposition::Applied) << c.name;
    EXPECT_EQ(queued(), c.jobs) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(LinkedBrowseRequestTest, OverASettlingLinkTheGateAnswersWithTheEndAsThisServerSpellsTheUser) {
  local("dana", 1);
  remote_user("mod", 2, kB);
  gate = true;
  (**link_runtime->link_state().try_lock()).sessions.at("b").registered_at = server_link::LinkClock::now();
  EXPECT_EQ(browse("mod Dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(browse("mod nobody"), LinkEventDisposition::Applied);
  const std::vector<QueuedJob> ends = queued();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].kind, "reply");
  EXPECT_TRUE(ends[0].detail.starts_with("213 dana ")) << ends[0];
  EXPECT_EQ(ends[1], (QueuedJob{"reply", "mod", kB, kSession, "213 nobody 0"}));
  // Settled long ago, the gate lets the browse through.
  (**link_runtime->link_state().try_lock()).sessions.at("b").registered_at =
      server_link::LinkClock::now() - std::chrono::minutes(5);
  EXPECT_EQ(browse("mod dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), (std::vector<QueuedJob>{{"browse", "mod", kB, kSession, "dana"}}));
}

TEST_F(LinkedBrowseRequestTest, AGuildPeersUserIsBrowsedAtItsHomePeerNotHere) {
  local("dana", 1);
  EXPECT_EQ(browse("bob gail(Gm)"), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), std::vector<QueuedJob>{}) << "no local browse";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (guild->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(guild->requests(), std::vector<std::string>{"gamma 9040 bob gail"});
  // A user here is still browsed here.
  EXPECT_EQ(browse("bob dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(), (std::vector<QueuedJob>{{"browse", "bob", kB, kSession, "dana"}}));
}

TEST_F(LinkedBrowseRequestTest, WhileSharingIsPausedTheRequesterGetsTheNoticeAndThenTheEnd) {
  local("dana", 1);
  pause_sharing();
  EXPECT_EQ(browse("bob dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(queued(),
            (std::vector<QueuedJob>{
                {"reply", "bob", kB, kSession,
                 "404 Sharing and searching are paused for maintenance. Please try again later."},
                {"reply", "bob", kB, kSession, "213 dana 0"}}));
}

// --- Results and ends of searches started here ---

class LinkedSearchResultTest : public LinkedShareQueryTest {
 protected:
  struct Stream {
    link_queries::SearchKey key;
    rt::mpsc::Receiver<protocol::Bytes> frames;
  };

  // A search of the user's session that awaits the servers, each through the link session
  // given, its local part finished.
  Stream start_search(const std::string& name_key, std::uint64_t session_word,
                      std::map<std::uint32_t, std::uint64_t> pending, std::uint64_t limit = 100,
                      std::size_t capacity = 16, std::optional<link_queries::SearchSessionCheck> check = {}) {
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(capacity);
    link_queries::ActiveSearch search;
    search.end_slot.emplace(sender.try_reserve().value());
    search.user_queue = sender;
    search.session_check = std::move(check);
    search.link_pending = std::move(pending);
    search.request_id = queries->next_request_id();
    search.limit = limit;
    search.finished = true;
    link_queries::SearchKey key{name_key, {session_word, 0, 0}};
    auto searches = queries->registry()->try_lock();
    EXPECT_TRUE(searches.has_value());
    (*searches)->try_emplace(key, std::move(search));
    return Stream{std::move(key), std::move(receiver)};
  }

  LinkEventDisposition answer(std::uint16_t type, const std::string& payload, std::uint32_t from = kB,
                              std::uint64_t generation = kSession,
                              LinkEventRoute route = LinkEventRoute::Relayed) {
    return run(apply_linked_search_results, event_of(type, payload, route, from, generation));
  }

  static std::vector<Sent> frames_in(rt::mpsc::Receiver<protocol::Bytes>& stream) {
    std::vector<Sent> sent;
    while (auto frame = stream.try_recv()) {
      const std::string_view bytes = frame->view();
      const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                   (static_cast<unsigned char>(bytes[3]) << 8));
      sent.push_back(Sent{type, std::string(bytes.substr(4))});
    }
    return sent;
  }

  bool registered(const link_queries::SearchKey& key) {
    auto searches = queries->registry()->try_lock();
    return searches && (*searches)->contains(key);
  }
};

TEST_F(LinkedSearchResultTest, ResultsReachTheRequesterAndTheLastEndClosesTheSearchOnce) {
  Stream dana = start_search("dana", 1, {{kB, kSession}, {kC, kSession}});
  EXPECT_EQ(answer(8018, "Dana \"C:\\a.mp3\" 0 1 2 3 4 alice 5 6"), LinkEventDisposition::Applied);
  EXPECT_EQ(answer(8019, "dana", kC), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{201, "\"C:\\a.mp3\" 0 1 2 3 4 alice 5 6"}}));
  EXPECT_TRUE(registered(dana.key));
  // The end again from C, and an end from B over another session, change nothing.
  EXPECT_EQ(answer(8019, "dana", kC), LinkEventDisposition::Applied);
  EXPECT_EQ(answer(8019, "dana", kB, kSession + 1), LinkEventDisposition::Applied);
  EXPECT_TRUE(frames_in(dana.frames).empty());
  EXPECT_EQ(answer(8019, "DANA", kB), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{202, ""}}));
  EXPECT_FALSE(registered(dana.key));
  EXPECT_EQ(answer(8019, "dana", kB), LinkEventDisposition::Applied);
  EXPECT_TRUE(frames_in(dana.frames).empty());
}

TEST_F(LinkedSearchResultTest, ResultsTheSearchDoesNotTakeAreDropped) {
  Stream dana = start_search("dana", 1, {{kB, kSession}}, 2);
  const struct {
    const char* name;
    std::uint32_t from;
    std::uint64_t generation;
    LinkEventRoute route;
    std::string payload;
  } cases[] = {
      {"from a server the search does not await", kC, kSession, LinkEventRoute::Relayed, "dana x"},
      {"over another link session", kB, kSession + 1, LinkEventRoute::Relayed, "dana x"},
      {"for another requester", kB, kSession, LinkEventRoute::Relayed, "erin x"},
      {"spaces only", kB, kSession, LinkEventRoute::Relayed, "   "},
      {"a result that is not CP932", kB, kSession, LinkEventRoute::Relayed, "dana \x81"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(8018, c.payload, c.from, c.generation, c.route), LinkEventDisposition::Applied) << c.name;
    EXPECT_TRUE(frames_in(dana.frames).empty()) << c.name;
  }
  // Two results fit the allowance; the third is dropped, and 202 still follows the end.
  for (const char* result : {"dana one", "dana two", "dana three"}) EXPECT_EQ(answer(8018, result), LinkEventDisposition::Applied);
  EXPECT_EQ(answer(8019, "dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{201, "one"}, {201, "two"}, {202, ""}}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedSearchResultTest, AnEndClosesTheOldestOfTheRequestersSearchesFirst) {
  Stream first = start_search("dana", 1, {{kB, kSession}});
  Stream second = start_search("dana", 2, {{kB, kSession}});
  EXPECT_EQ(answer(8018, "dana r"), LinkEventDisposition::Applied);
  EXPECT_EQ(answer(8019, "dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(first.frames), (std::vector<Sent>{{201, "r"}, {202, ""}}));
  EXPECT_EQ(frames_in(second.frames), (std::vector<Sent>{{201, "r"}}));
  EXPECT_EQ(answer(8019, "dana"), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(second.frames), (std::vector<Sent>{{202, ""}}));
}

TEST_F(LinkedSearchResultTest, AFullStreamLosesTheResultAndAClosedOneEndsTheDeliveries) {
  // Capacity 2: the end's reserved place and one result.
  Stream dana = start_search("dana", 1, {{kB, kSession}}, 100, 2);
  EXPECT_EQ(answer(8018, "dana one"), LinkEventDisposition::Applied);
  EXPECT_EQ(answer(8018, "dana two"), LinkEventDisposition::Applied);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kResultQueueFullLine)}));
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{201, "one"}}));
  EXPECT_EQ(answer(8018, "dana three"), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{201, "three"}}));

  lines.clear();
  Stream erin = start_search("erin", 1, {{kB, kSession}});
  { auto closing = std::move(erin.frames); }
  EXPECT_EQ(answer(8018, "erin one"), LinkEventDisposition::Applied);
  EXPECT_EQ(answer(8018, "erin two"), LinkEventDisposition::Applied);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kResultQueueClosedLine)}));
  EXPECT_EQ(answer(8019, "erin"), LinkEventDisposition::Applied);
  EXPECT_FALSE(registered(erin.key));
}

TEST_F(LinkedSearchResultTest, ResultsForASessionThatLoggedInAgainAreNotDelivered) {
  const session_registry::SessionHandle first = local("dana", 1);
  const auto profile = registry->read_session_profile(first).value().value();
  Stream dana = start_search("dana", 1, {{kB, kSession}}, 100, 16, link_queries::SearchSessionCheck{first, profile});
  EXPECT_EQ(answer(8018, "dana before"), LinkEventDisposition::Applied);
  ASSERT_TRUE(registry->unregister_session(first, false).has_value());
  local("dana", 2);
  EXPECT_EQ(answer(8018, "dana after"), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{201, "before"}}));
}

TEST_F(LinkedSearchResultTest, AUtf8RequesterReadsTheResultInUtf8) {
  Stream dana = start_search("dana", 1, {{kB, kSession}});
  queries->registry()->try_lock().value()->at(dana.key).raw_utf8 = true;
  EXPECT_EQ(answer(8018, "dana \x83\x4a.mp3"), LinkEventDisposition::Applied);  // カ in CP932
  EXPECT_EQ(frames_in(dana.frames), (std::vector<Sent>{{201, "\xe3\x82\xab.mp3"}}));
}

}  // namespace
}  // namespace korvane::linked_commands::testing

namespace korvane::linked_commands::testing {
namespace {

// The dispatch over this server's branches: each share query runs on its own route only.
class LinkedShareQueryDispatchTest : public LinkedShareQueryTest {
 protected:
  LinkEventDisposition dispatch(std::uint16_t type, const std::string& payload, LinkEventRoute route) {
    auto branches = std::make_shared<LinkedCommandBranches>(context);
    link_events::LinkEventLog log = [this](std::string_view line) { lines.emplace_back(line); };
    return rt::block_on(runtime_, link_events::apply_link_event(branches, event_of(type, payload, route), log));
  }
};

TEST_F(LinkedShareQueryDispatchTest, EachQueryRunsOnItsOwnRouteOnly) {
  local("dana", 1);
  const std::uint32_t b = kB;
  const std::string invalid_route(link_events::kInvalidRouteLine);
  const struct {
    const char* name;
    std::uint16_t type;
    std::string payload;
    LinkEventRoute route;
    std::vector<QueuedJob> jobs;
    std::vector<std::string> lines;
  } cases[] = {
      {"a search on the broadcast route", 200, "bob", LinkEventRoute::Broadcast, {{"end", "bob", b, kSession, ""}}, {}},
      {"a search addressed to this server", 200, "bob", LinkEventRoute::Direct, {}, {invalid_route}},
      {"a browse addressed to this server", 211, "leech dana", LinkEventRoute::Relayed,
       {{"reply", "leech", b, kSession, "213 dana 0"}}, {}},
      {"a browse on the broadcast route", 211, "leech dana", LinkEventRoute::Broadcast, {}, {invalid_route}},
      {"an end on the broadcast route", 8019, "bob", LinkEventRoute::Broadcast, {}, {invalid_route}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(dispatch(c.type, c.payload, c.route), LinkEventDisposition::Applied) << c.name;
    EXPECT_EQ(queued(), c.jobs) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace korvane::linked_commands::testing

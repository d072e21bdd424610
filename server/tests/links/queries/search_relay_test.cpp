#include "links/queries/search_relay.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../services/linked_runtime_fixture.hpp"
#include "frame.hpp"
#include "guild_peers_fake.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/remote_query_start.hpp"
#include "message_types.hpp"
#include "messages/shares/share.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::link_queries {
namespace {

using namespace std::chrono_literals;

protocol::Bytes frame_of(std::uint16_t type, std::string_view payload) {
  return protocol::encode_frame_bytes(type, payload, 65535).value();
}

using ReadFrame = std::pair<std::uint16_t, std::string>;

std::vector<ReadFrame> frames_of(std::string_view bytes) {
  std::vector<ReadFrame> frames;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
    const std::size_t length = byte(0) | (byte(1) << 8);
    frames.emplace_back(static_cast<std::uint16_t>(byte(2) | (byte(3) << 8)), std::string(bytes.substr(at + 4, length)));
    at += 4 + length;
  }
  return frames;
}

std::vector<std::uint16_t> frame_types(std::string_view bytes) {
  std::vector<std::uint16_t> types;
  for (const auto& [type, payload] : frames_of(bytes)) types.push_back(type);
  return types;
}

// What a user reads of a result stream until it closes; none when it stays open past the bound.
std::optional<std::vector<ReadFrame>> read_frames_until_closed(rt::Runtime& threads, shares::RemoteQueryStream& stream,
                                                               std::chrono::seconds bound) {
  auto reading = [](shares::RemoteQueryStream& from) -> rt::Awaitable<std::vector<ReadFrame>> {
    std::vector<ReadFrame> frames;
    while (auto item = co_await from.recv()) {
      for (auto& frame : frames_of(item->view())) frames.push_back(std::move(frame));
    }
    co_return frames;
  };
  auto read = rt::block_on(threads, rt::timeout(bound, reading(stream)));
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<std::vector<std::uint16_t>> read_until_closed(rt::Runtime& threads, shares::RemoteQueryStream& stream,
                                                            std::chrono::seconds bound) {
  const auto frames = read_frames_until_closed(threads, stream, bound);
  if (!frames) return std::nullopt;
  std::vector<std::uint16_t> types;
  for (const auto& [type, payload] : *frames) types.push_back(type);
  return types;
}

class SearchRelayTest : public link_services::testing::LinkedRuntimeTest {
 protected:
  void SetUp() override {
    configure("peer.example", 8888);
    link("peer", link_services::testing::announced("peer.example", 5), 11, server_link::LinkSessionState::Synchronized,
         server_link::LinkClock::now() - 10min);
    LinkedQueryServices services{.launch = login_auth::ShareQueryLaunchContext{.where = threads}};
    context = build_linked_share_query_context(std::move(services), 65535);
    context->set_link_runtime(runtime());
  }

  shares::RemoteQueryStart search_start(std::string_view text) {
    shares::RemoteQueryStart start;
    start.session.generation = 7;
    start.profile.display_name = "Bob";
    start.message = protocol::WireMessage{protocol::kSearchType, protocol::Bytes::copy_of(text)};
    auto decoded = protocol::parse_share_message(start.message);
    start.command = *decoded.record();
    return start;
  }

  // Starts the search with a local part the test feeds through `local`.
  std::optional<shares::RemoteQueryStream> start_search(std::string_view text, bool relayable = true) {
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    local = std::move(sender);
    auto held = std::make_shared<std::optional<rt::mpsc::Receiver<protocol::Bytes>>>(std::move(receiver));
    LocalShareRunner runner = [held, relayable]() -> rt::Awaitable<std::optional<LocalShareRun>> {
      co_return LocalShareRun{std::move(**held), relayable};
    };
    return rt::block_on(threads, start_remote_search(*context, search_start(text), std::move(runner)));
  }

  void send_local(std::vector<protocol::Bytes> frames) {
    std::string joined;
    for (const auto& frame : frames) joined += frame.view();
    ASSERT_TRUE(local->try_send(protocol::Bytes::copy_of(joined)).has_value());
  }

  // Whether the search reached the peer's link queue within the bound.
  bool peer_was_asked(std::chrono::seconds bound) {
    auto reading = [](server_link::LinkOutboundReceiver& queue) -> rt::Awaitable<std::string> {
      auto message = co_await queue.recv();
      co_return message ? std::string(message->frame.payload.view()) : std::string();
    };
    auto read = rt::block_on(threads, rt::timeout(bound, reading(queues.front())));
    return read && read->find("Bob FILENAME CONTAINS") != std::string::npos;
  }

  bool peer_queue_empty() {
    return rt::block_on(threads, rt::timeout(200ms, queues.front().recv())).has_value() == false;
  }

  // What the link event handling does for the peer's 8019.
  void peer_ends() {
    auto ending = [](LinkedShareQueryContext& on) -> rt::Awaitable<void> {
      const SearchKey key = make_search_key("bob", session_registry::SessionHandle{{}, 7});
      {
        auto searches = co_await on.registry()->lock();
        if (ActiveSearch* entry = find_active_search(*searches, key)) entry->link_pending.erase(5);
      }
      co_await finish_search_if_complete(on, key);
    };
    rt::block_on(threads, ending(*context));
  }

  std::size_t active_searches() {
    auto counting = [](LinkedShareQueryContext& on) -> rt::Awaitable<std::size_t> {
      auto searches = co_await on.registry()->lock();
      co_return searches->size();
    };
    return rt::block_on(threads, counting(*context));
  }

  // A relay that also asks the guild peers, set up as the start sets up one.
  shares::RemoteQueryStream start_guild_relay(std::shared_ptr<GuildQueryPeers> guild) {
    auto [results, stream] = rt::mpsc::bounded<protocol::Bytes>(kRelayedSearchQueue);
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    local = std::move(sender);
    const SearchKey key = make_search_key("bob", session_registry::SessionHandle{{}, 7});
    const std::uint64_t id = context->next_request_id();
    auto registering = [](LinkedShareQueryContext& on, SearchKey at, ActiveSearch entry) -> rt::Awaitable<void> {
      auto searches = co_await on.registry()->lock();
      searches->emplace(std::move(at), std::move(entry));
    };
    ActiveSearch entry;
    entry.end_slot.emplace(std::move(*results.try_reserve()));
    entry.user_queue = results;
    entry.request_id = id;
    entry.limit = 10000;
    rt::block_on(threads, registering(*context, key, std::move(entry)));
    SearchRelayTask task{.key = key,
                         .request_id = id,
                         .link_form = protocol::Bytes::copy_of("Bob " + std::string(kGuildSearch)),
                         .local_results = std::move(receiver),
                         .results = std::move(results),
                         .search_limit = 10000,
                         .guild = std::move(guild),
                         .requester_name = "Bob",
                         .search_text = std::string(kGuildSearch),
                         .show_addresses = false};
    relay = rt::spawn(threads, run_search_relay(context, std::move(task)));
    return std::move(stream);
  }

  // Whether the relay has taken every guild peer's end while the search still waits for the
  // link, within the bound.
  bool guild_settled_within(std::chrono::seconds bound) {
    auto waiting = [](LinkedShareQueryContext& on) -> rt::Awaitable<void> {
      const SearchKey key = make_search_key("bob", session_registry::SessionHandle{{}, 7});
      for (;;) {
        {
          auto searches = co_await on.registry()->lock();
          const ActiveSearch* entry = find_active_search(*searches, key);
          if (entry != nullptr && entry->guild_pending.empty()) co_return;
        }
        co_await rt::sleep(5ms);
      }
    };
    return rt::block_on(threads, rt::timeout(bound, waiting(*context))).has_value();
  }

  // Whether the relay task of the last start_guild_relay ended within the bound.
  bool relay_ended_within(std::chrono::seconds bound) {
    return rt::block_on(threads, rt::timeout(bound, relay->join())).has_value();
  }

  static constexpr std::string_view kGuildSearch = "FILENAME CONTAINS \"song\"";

  std::shared_ptr<LinkedShareQueryContext> context;
  std::optional<rt::mpsc::Sender<protocol::Bytes>> local;
  std::optional<rt::JoinHandle<void>> relay;
};

constexpr std::string_view kSongSearch = "FILENAME CONTAINS \"song\"";

// Whatever order the local end, the peer's end and the deadline come in, the user reads the
// local results and then exactly one end, and the search is gone.
TEST_F(SearchRelayTest, EveryOrderOfEndsGivesOneSearchEnd) {
  struct Case {
    std::string name;
    bool peer_answers;             // the peer's 8019 comes before the deadline
    bool local_end_inside_batch;   // the local worker's own 202 rides in its last batch
    std::chrono::seconds timeout;  // the response time-out
    bool link_withdrawn = false;   // instead, the peer's link is withdrawn
  };
  const std::vector<Case> cases{
      {"peer ends after the local end", true, false, 30s},
      {"peer silent: the deadline ends it, a late 8019 changes nothing", false, false, 1s},
      {"the worker's own end is not passed on", true, true, 30s},
      {"the peer's link is withdrawn before it answers", false, false, 30s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context->set_response_timeout(c.timeout);
    auto stream = start_search(kSongSearch);
    ASSERT_TRUE(stream.has_value());
    std::vector<protocol::Bytes> batch{frame_of(protocol::kSearchResultType, "alice \"song.mp3\"")};
    if (c.local_end_inside_batch) batch.push_back(frame_of(protocol::kSearchEndType, ""));
    send_local(std::move(batch));
    local.reset();  // the local part ends
    ASSERT_TRUE(peer_was_asked(5s));
    if (c.peer_answers) peer_ends();
    if (c.link_withdrawn) rt::block_on(threads, forget_withdrawn_link(*context, 11));
    const auto read = read_until_closed(threads, *stream, 10s);
    ASSERT_TRUE(read.has_value()) << "the stream stayed open";
    EXPECT_EQ(*read, (std::vector<std::uint16_t>{protocol::kSearchResultType, protocol::kSearchEndType}));
    if (!c.peer_answers) peer_ends();  // a late 8019 changes nothing
    EXPECT_EQ(active_searches(), 0u);
  }
}

TEST_F(SearchRelayTest, LocalResultsAtTheLimitAskNoPeer) {
  auto stream = start_search("FILENAME CONTAINS \"song\" MAX_RESULTS 1");
  ASSERT_TRUE(stream.has_value());
  send_local({frame_of(protocol::kSearchResultType, "alice \"song.mp3\"")});
  local.reset();
  const auto read = read_until_closed(threads, *stream, 10s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::vector<std::uint16_t>{protocol::kSearchResultType, protocol::kSearchEndType}));
  EXPECT_TRUE(peer_queue_empty());
}

TEST_F(SearchRelayTest, SecondSearchWhileTheFirstCollectsGetsThePendingNoticeAndItsEnd) {
  auto first = start_search(kSongSearch);
  ASSERT_TRUE(first.has_value());
  auto first_local = std::move(local);
  auto second = start_search(kSongSearch);
  ASSERT_TRUE(second.has_value());
  const auto read = read_until_closed(threads, *second, 5s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::vector<std::uint16_t>{protocol::kErrorMessageType, protocol::kSearchEndType}));
  first_local.reset();
  ASSERT_TRUE(peer_was_asked(5s));
  peer_ends();
  const auto first_read = read_until_closed(threads, *first, 10s);
  ASSERT_TRUE(first_read.has_value());
  EXPECT_EQ(*first_read, std::vector<std::uint16_t>{protocol::kSearchEndType});
}

TEST_F(SearchRelayTest, SearchesThatStayHereAnswerNothingOrTheLocalStream) {
  struct Case {
    std::string name;
    std::string text;
    bool relayable;
    bool expect_stream;
  };
  const std::vector<Case> cases{
      {"a LOCAL term keeps the search here", "FILENAME CONTAINS \"song\" LOCAL", true, false},
      {"a fixed local answer goes to the user unchanged", std::string(kSongSearch), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = start_search(c.text, c.relayable);
    ASSERT_EQ(stream.has_value(), c.expect_stream);
    if (!stream) continue;
    send_local({frame_of(protocol::kSearchEndType, "")});
    local.reset();
    const auto read = read_until_closed(threads, *stream, 5s);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::vector<std::uint16_t>{protocol::kSearchEndType});
    EXPECT_EQ(active_searches(), 0u);
    EXPECT_TRUE(peer_queue_empty());
  }
}

// A guild peer's results reach the user with the address hidden; the search ends once, after
// both the linked server's end and the guild peer's, in either order, and the relay task ends
// with it rather than at the deadline.
TEST_F(SearchRelayTest, GuildResultsReachTheUserAndTheSearchEndsOnceAfterTheLinkAndTheGuild) {
  context->set_response_timeout(60s);
  for (const bool guild_first : {true, false}) {
    SCOPED_TRACE(guild_first ? "the guild ends first" : "the link ends first");
    auto peers = std::make_shared<testing::FakeGuildPeers>();
    peers->peers["east"] = {};
    auto stream = start_guild_relay(peers);
    local.reset();
    ASSERT_TRUE(peer_was_asked(5s));
    ASSERT_EQ(peers->queued.size(), 1u);
    const auto& asked = peers->queued.front().second;
    EXPECT_EQ(asked.type, kGuildSearchRequestType);
    EXPECT_EQ(asked.nick, "Bob");
    const GuildPendingRequest request{"east", 1, asked.request_id};
    auto sink = peers->sink_of("east", asked.request_id);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->send(GuildShareAnswer{.request = request,
                                            .kind = GuildShareAnswer::Kind::SearchResult,
                                            .result = {"song.mp3", "0 100 128 44100 60", "carol", 0x7F000001, "3"}})
                    .has_value());
    // As the guild connection does: the request leaves the peer's table before its end is
    // passed on, so that nobody withdraws a request the peer has already answered.
    const auto guild_ends = [&] {
      (void)peers->peers["east"].pending->with([&](PendingRequestTable& table) { (void)table.take(request.request_id); });
      ASSERT_TRUE(sink->send(GuildShareAnswer{.request = request, .kind = GuildShareAnswer::Kind::SearchEnd}).has_value());
      sink.reset();
    };
    if (guild_first) {
      guild_ends();
      ASSERT_TRUE(guild_settled_within(5s));
    }
    peer_ends();
    if (!guild_first) guild_ends();
    const auto read = read_frames_until_closed(threads, stream, 10s);
    ASSERT_TRUE(read.has_value()) << "the stream stayed open";
    EXPECT_EQ(*read, (std::vector<ReadFrame>{{protocol::kSearchResultType, "\"song.mp3\" 0 100 128 44100 60 carol 0 3"},
                                             {protocol::kSearchEndType, ""}}));
    EXPECT_EQ(peers->queued.size(), 1u) << "nothing was left to cancel";
    EXPECT_EQ(active_searches(), 0u);
    EXPECT_TRUE(relay_ended_within(5s)) << "the relay waited on for the deadline";
  }
}

TEST_F(SearchRelayTest, AGuildPeerSilentUntilTheDeadlineIsCancelledAndTheSearchEndsOnce) {
  context->set_response_timeout(1s);
  auto peers = std::make_shared<testing::FakeGuildPeers>();
  peers->peers["east"] = {};
  auto stream = start_guild_relay(peers);
  local.reset();
  ASSERT_TRUE(peer_was_asked(5s));
  peer_ends();
  const auto read = read_until_closed(threads, stream, 10s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::vector<std::uint16_t>{protocol::kSearchEndType});
  // The relay queues the cancel after it has sent the end.
  ASSERT_TRUE(relay_ended_within(5s));
  ASSERT_EQ(peers->queued.size(), 2u);
  EXPECT_EQ(peers->queued.back().second.type, kGuildCancelType);
  EXPECT_EQ(peers->pending_on("east"), 0u);
}

// The searching session ends while a guild peer still owes its answers: the session's search is
// closed, and the relay withdraws the request from the peer (9043) at once, not at the deadline.
TEST_F(SearchRelayTest, ASessionEndingWhileAGuildPeerOwesAnswersWithdrawsTheRequest) {
  context->set_response_timeout(60s);
  auto peers = std::make_shared<testing::FakeGuildPeers>();
  peers->peers["east"] = {};
  auto stream = start_guild_relay(peers);
  local.reset();
  ASSERT_TRUE(peer_was_asked(5s));
  const SearchKey key = make_search_key("bob", session_registry::SessionHandle{{}, 7});
  auto owed = [](LinkedShareQueryContext& on, SearchKey at) -> rt::Awaitable<void> {
    for (;;) {
      {
        auto searches = co_await on.registry()->lock();
        const ActiveSearch* entry = find_active_search(*searches, at);
        if (entry != nullptr && !entry->guild_pending.empty()) co_return;
      }
      co_await rt::sleep(5ms);
    }
  };
  ASSERT_TRUE(rt::block_on(threads, rt::timeout(5s, owed(*context, key))).has_value());
  rt::block_on(threads, close_search_of_ended_session(*context, key));
  ASSERT_TRUE(relay_ended_within(5s)) << "the relay waited on for the deadline";
  ASSERT_EQ(peers->queued.size(), 2u);
  EXPECT_EQ(peers->queued.back().second.type, kGuildCancelType);
  EXPECT_EQ(peers->queued.back().second.request_id, peers->queued.front().second.request_id);
  EXPECT_EQ(peers->pending_on("east"), 0u);
  EXPECT_EQ(active_searches(), 0u);
}

TEST(SearchRelayText, LinkFormKeepsTheClientsCp932BytesAndSkipsTextWithoutOne) {
  const std::string cp932 = "FILENAME CONTAINS \"\x83\x4B\x83\x4D\"";  // ガギ
  const auto kept = relayed_search_text(cp932, false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->cp932, cp932);
  const auto utf8 = relayed_search_text("FILENAME CONTAINS \"\xE3\x82\xAC\"", true);  // ガ
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->cp932, std::optional<std::string>("FILENAME CONTAINS \"\x83\x4B\""));
  const auto no_form = relayed_search_text("FILENAME CONTAINS \"\xF0\x9F\x98\x80\"", true);  // an emoji
  ASSERT_TRUE(no_form.has_value());
  EXPECT_FALSE(no_form->cp932.has_value());
  EXPECT_FALSE(relayed_search_text("\xFF\xFF", false).has_value());
}

TEST(SearchRelayBatches, SearchEndsAreTakenOutAndResultsCounted) {
  const auto result = frame_of(protocol::kSearchResultType, "a");
  const auto end = frame_of(protocol::kSearchEndType, "");
  const auto notice = frame_of(protocol::kErrorMessageType, "n");
  const auto mixed = protocol::Bytes::copy_of(std::string(result.view()) + std::string(notice.view()) +
                                              std::string(result.view()) + std::string(end.view()));
  const auto kept = without_search_ends(mixed);
  EXPECT_EQ(kept.results, 2u);
  EXPECT_EQ(frame_types(kept.frames.view()), (std::vector<std::uint16_t>{201, 404, 201}));
  EXPECT_EQ(without_search_ends(end).results, 0u);
  EXPECT_TRUE(without_search_ends(end).frames.view().empty());
}

// A relayed search's stream has room for every result it may bring and its end, so that the
// results offered without waiting are never lost to a full stream; small searches keep the
// default room and a huge limit stays bounded.
TEST(RelayedSearchQueue, HoldsEveryResultTheSearchMayBringAndItsEnd) {
  struct Case {
    std::uint64_t search_limit;
    std::size_t capacity;
  };
  const std::vector<Case> cases{
      {0, kRelayedSearchQueue},
      {2, kRelayedSearchQueue},
      {kRelayedSearchQueue - 1, kRelayedSearchQueue},
      {kRelayedSearchQueue, kRelayedSearchQueue + 1},
      {1000, 1001},
      {kRelayedSearchQueueMost - 1, kRelayedSearchQueueMost},
      {kRelayedSearchQueueMost, kRelayedSearchQueueMost},
      {std::numeric_limits<std::uint64_t>::max(), kRelayedSearchQueueMost},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relayed_search_queue_capacity(c.search_limit), c.capacity) << c.search_limit;
  }
}

}  // namespace
}  // namespace korvane::link_queries

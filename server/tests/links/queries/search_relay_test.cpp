#include "links/queries/search_relay.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../services/linked_runtime_fixture.hpp"
#include "frame.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/remote_query_start.hpp"
#include "message_types.hpp"
#include "messages/share.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::link_queries {
namespace {

using namespace std::chrono_literals;

protocol::Bytes frame_of(std::uint16_t type, std::string_view payload) {
  return protocol::encode_frame_bytes(type, payload, 65535).value();
}

std::vector<std::uint16_t> frame_types(std::string_view bytes) {
  std::vector<std::uint16_t> types;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
    types.push_back(static_cast<std::uint16_t>(byte(2) | (byte(3) << 8)));
    at += 4 + (byte(0) | (byte(1) << 8));
  }
  return types;
}

// What a user reads of a result stream until it closes; none when it stays open past the bound.
std::optional<std::vector<std::uint16_t>> read_until_closed(rt::Runtime& threads, shares::RemoteQueryStream& stream,
                                                            std::chrono::seconds bound) {
  auto reading = [](shares::RemoteQueryStream& from) -> rt::Awaitable<std::vector<std::uint16_t>> {
    std::vector<std::uint16_t> types;
    while (auto item = co_await from.recv()) {
      for (const auto type : frame_types(item->view())) types.push_back(type);
    }
    co_return types;
  };
  auto read = rt::block_on(threads, rt::timeout(bound, reading(stream)));
  if (!read) return std::nullopt;
  return std::move(*read);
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

  std::shared_ptr<LinkedShareQueryContext> context;
  std::optional<rt::mpsc::Sender<protocol::Bytes>> local;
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
  };
  const std::vector<Case> cases{
      {"peer ends after the local end", true, false, 30s},
      {"peer silent: the deadline ends it, a late 8019 changes nothing", false, false, 1s},
      {"the worker's own end is not passed on", true, true, 30s},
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
    const auto read = read_until_closed(threads, *stream, 10s);
    ASSERT_TRUE(read.has_value()) << "the stream stayed open";
    EXPECT_EQ(*read, (std::vector<std::uint16_t>{protocol::kSearchResultType, protocol::kSearchEndType}));
    if (!c.peer_answers) peer_ends();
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

}  // namespace
}  // namespace korvane::link_queries

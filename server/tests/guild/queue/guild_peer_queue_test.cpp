#include <gtest/gtest.h>

#include "../guild_test_frame.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "guild/queue/guild_peer_io.hpp"
#include "guild/queue/guild_peer_sender.hpp"
#include "guild/queue/guild_query_table.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;

std::string wire_frame(std::uint16_t type, std::string_view payload) { return guild_test_frame(type, payload); }

GuildFrame bytes_of(std::size_t size) { return protocol::Bytes::from_string(std::string(size, 'x')); }

// Fills the budget with frames that nobody writes, up to `total` bytes.
void fill(const GuildPeerSender& sender, std::uint64_t total) {
  while (sender.queued() < total) {
    const std::uint64_t left = total - sender.queued();
    ASSERT_TRUE(sender.push_hard(bytes_of(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)))));
  }
}

TEST(GuildPeerSenderTest, ResultLinesGiveWayPastTheSoftLimitWhileControlMessagesGoOnToTheHardOne) {
  GuildPeerQueue queue = new_guild_peer_queue();
  ASSERT_NO_FATAL_FAILURE(fill(queue.sender, kGuildSoftQueueLimit));
  const auto result_line = frame_guild_message(SearchResult{"alpha", 1, {"a.mp3", "1 2 3 4 5", "joe", 1, "x"}});
  ASSERT_TRUE(result_line);
  EXPECT_FALSE(queue_guild_frame(queue.sender, *result_line));
  EXPECT_EQ(queue.sender.queued(), kGuildSoftQueueLimit);
  EXPECT_TRUE(queue_guild_message(queue.sender, Ping{"1"}));
  EXPECT_TRUE(queue_guild_message(queue.sender, Refusal{RefusalReason::of_code(1), ""}));

  // A frame that brings the total exactly to the hard limit is taken; one byte more is not.
  const std::uint64_t room = kGuildHardQueueLimit - queue.sender.queued();
  EXPECT_FALSE(queue.sender.push_hard(bytes_of(static_cast<std::size_t>(room + 1))));
  EXPECT_TRUE(queue.sender.push_hard(bytes_of(static_cast<std::size_t>(room))));
  EXPECT_EQ(queue.sender.queued(), kGuildHardQueueLimit);
  EXPECT_FALSE(queue_guild_message(queue.sender, Ping{"2"}));

  // Raised limits (an initial exchange) leave that much more room.
  queue.sender.raise_limits(100);
  EXPECT_TRUE(queue.sender.push_hard(bytes_of(100)));
}

TEST(GuildPeerSenderTest, AMessageThatDoesNotEncodeOrAClosedQueueIsRefusedAndNotCounted) {
  GuildPeerQueue queue = new_guild_peer_queue();
  EXPECT_FALSE(queue_guild_message(queue.sender, Ping{"two words"}));
  EXPECT_EQ(queue.sender.queued(), 0u);
  queue.receiver.close();
  EXPECT_FALSE(queue_guild_message(queue.sender, Ping{"1"}));
  EXPECT_EQ(queue.sender.queued(), 0u);
}

class GuildPeerIoTest : public ::testing::Test {
 protected:
  // A connected loopback pair on the runtime: the server side for the task, the test's own fd.
  template <class Body>
  void with_socket(Body body) {
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      auto executor = co_await rt::current_executor;
      asio::ip::tcp::acceptor acceptor(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      asio::ip::tcp::socket client(executor);
      client.connect(acceptor.local_endpoint());
      auto [error, server] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(error);
      peer = ::dup(client.native_handle());
      client.close();
      co_await body(std::make_shared<GuildSocket>(std::move(server)));
    }());
  }

  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }

  std::string read_all() {
    std::string got;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  int peer = -1;
};

TEST_F(GuildPeerIoTest, TheWriterSendsFramesInOrderGivesTheirBytesBackAndShutsWhenNoSenderIsLeft) {
  with_socket([&](std::shared_ptr<GuildSocket> socket) -> rt::Awaitable<void> {
    GuildPeerQueue queue = new_guild_peer_queue();
    auto last_sent = std::make_shared<GuildLastSent>(0);
    EXPECT_TRUE(queue_guild_message(queue.sender, Ping{"1"}));
    EXPECT_TRUE(queue_guild_message(queue.sender, Pong{"2"}));
    {
      GuildPeerSender gone = std::move(queue.sender);
    }
    co_await run_guild_peer_writer(socket, std::move(queue.receiver), queue.budget, rt::Clock::now(), last_sent);
    EXPECT_EQ(queue.budget->queued.load(), 0u);
  });
  EXPECT_EQ(read_all(), wire_frame(9004, "1") + wire_frame(9005, "2"));
}

// Threads that queue while the writer runs send on the socket themselves whenever nothing else
// waits; nobody reads until they are done, so the socket fills, some of those sends stop part
// way and the writer must send their rest before anything else. Every frame must arrive whole, each thread's in order.
TEST_F(GuildPeerIoTest, FramesQueuedFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kFrames = 100;
  std::string received;
  std::thread drain;
  with_socket([&](std::shared_ptr<GuildSocket> socket) -> rt::Awaitable<void> {
    // A small send buffer: many large frames do not fit at once.
    const int small = 4096;
    EXPECT_EQ(::setsockopt(socket->native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    GuildPeerQueue queue = new_guild_peer_queue();
    auto writer = rt::spawn(co_await rt::current_executor,
                            run_guild_peer_writer(socket, std::move(queue.receiver), queue.budget, rt::Clock::now(),
                                                  std::make_shared<GuildLastSent>(0)));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, sender = queue.sender] {
        for (int i = 0; i < kFrames; ++i) {
          // Sizes from a few bytes to 20,000 (all of them stay within the hard limit), so both small and socket-filling frames go out.
          const std::string payload = std::to_string(t) + ":" + std::to_string(i) + ":" +
                                      std::string(static_cast<std::size_t>((i * 7919) % 20000), 'a' + t);
          EXPECT_TRUE(sender.push_hard(protocol::Bytes::from_string(wire_frame(9004, payload))));
        }
        ++done;
      });
    }
    while (done.load() < kThreads) co_await rt::sleep(std::chrono::milliseconds(1));
    // Read only now: the socket filled while the threads queued.
    drain = std::thread([&] { received = read_all(); });
    for (auto& thread : threads) thread.join();
    {
      GuildPeerSender last = std::move(queue.sender);
    }
    (void)co_await writer.join();
    EXPECT_EQ(queue.budget->queued.load(), 0u);
  });
  drain.join();
  std::vector<int> next(kThreads, 0);
  std::size_t at = 0;
  while (at + 4 <= received.size()) {
    const auto* head = reinterpret_cast<const unsigned char*>(received.data() + at);
    const std::size_t length = head[0] | (head[1] << 8);
    ASSERT_EQ(head[2] | (head[3] << 8), 9004) << "at byte " << at;
    ASSERT_LE(at + 4 + length, received.size());
    const std::string_view payload(received.data() + at + 4, length);
    const auto colon = payload.find(':');
    const auto second = payload.find(':', colon + 1);
    ASSERT_NE(second, std::string_view::npos) << "at byte " << at;
    const int t = std::stoi(std::string(payload.substr(0, colon)));
    const int i = std::stoi(std::string(payload.substr(colon + 1, second - colon - 1)));
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    const std::string_view filler = payload.substr(second + 1);
    ASSERT_EQ(filler.size(), static_cast<std::size_t>((i * 7919) % 20000));
    ASSERT_EQ(filler.find_first_not_of(static_cast<char>('a' + t)), std::string_view::npos);
    ++next[static_cast<std::size_t>(t)];
    at += 4 + length;
  }
  EXPECT_EQ(at, received.size());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kFrames) << "thread " << t;
}

TEST_F(GuildPeerIoTest, AfterAWriteErrorEveryQueueingIsRefused) {
  with_socket([&](std::shared_ptr<GuildSocket> socket) -> rt::Awaitable<void> {
    ::close(std::exchange(peer, -1));
    GuildPeerQueue queue = new_guild_peer_queue();
    auto writer = rt::spawn(co_await rt::current_executor,
                            run_guild_peer_writer(socket, std::move(queue.receiver), queue.budget, rt::Clock::now(),
                                                  std::make_shared<GuildLastSent>(0)));
    // Writes to a reset connection fail within a few frames.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!writer.is_finished() && std::chrono::steady_clock::now() < give_up) {
      (void)queue.sender.push_hard(bytes_of(60000));
      co_await rt::sleep(std::chrono::milliseconds(2));
    }
    (void)co_await writer.join();
    const std::uint64_t before = queue.sender.queued();
    EXPECT_FALSE(queue_guild_message(queue.sender, Ping{"1"}));
    EXPECT_EQ(queue.sender.queued(), before);
  });
}

TEST_F(GuildPeerIoTest, TheReaderHandsOnFramesAndOneErrorForAStreamCutInsideAPayload) {
  const std::string bytes = wire_frame(9004, "") + wire_frame(9007, "9009 8 ") + wire_frame(9005, "12345").substr(0, 6);
  std::vector<GuildInboundItem> items;
  with_socket([&](std::shared_ptr<GuildSocket> socket) -> rt::Awaitable<void> {
    EXPECT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::shutdown(peer, SHUT_WR);
    auto [sender, receiver] = rt::mpsc::bounded<GuildInboundItem>(kGuildInboundPlaces);
    co_await run_guild_peer_reader(socket, std::move(sender));
    while (auto item = co_await receiver.recv()) items.push_back(std::move(*item));
  });
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(items[0]);
  EXPECT_EQ(items[0]->type, 9004);
  EXPECT_EQ(items[0]->payload, "");
  ASSERT_TRUE(items[1]);
  EXPECT_EQ(items[1]->payload, "9009 8 ");
  EXPECT_FALSE(items[2]);
}

TEST_F(GuildPeerIoTest, FramesBeyondTheInboundPlacesWaitForTheConnectionAndKeepTheirOrder) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += wire_frame(9004, std::to_string(i));
  std::vector<std::string> cookies;
  with_socket([&](std::shared_ptr<GuildSocket> socket) -> rt::Awaitable<void> {
    EXPECT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    auto [sender, receiver] = rt::mpsc::bounded<GuildInboundItem>(kGuildInboundPlaces);
    auto reader = rt::spawn(co_await rt::current_executor, run_guild_peer_reader(socket, std::move(sender)));
    while (cookies.size() < 100) {
      auto item = co_await receiver.recv();
      if (!item || !*item) break;
      cookies.push_back((*item)->payload);
    }
    reader.abort();
    (void)co_await reader.join();
  });
  ASSERT_EQ(cookies.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cookies[static_cast<std::size_t>(i)], std::to_string(i));
}

// The reader handles a frame itself only while the connection has nothing in hand: the first
// frame the shortcut takes is handled there; a declined one and every frame after a frame handed
// on are handed on in their order, until the connection counted each of them back.
TEST_F(GuildPeerIoTest, TheReadersShortcutTakesAFrameOnlyWhileNothingIsInHand) {
  const std::string first = wire_frame(9030, "p1") + wire_frame(9030, "q1") + wire_frame(9030, "p2") + wire_frame(9004, "x");
  std::vector<std::string> handled;
  std::vector<std::string> handed_on;
  auto shortcut = std::make_shared<GuildReaderShortcut>();
  shortcut->handle = [&](std::uint16_t type, std::string_view payload) {
    if (type != 9030 || !payload.starts_with("p")) return false;
    handled.emplace_back(payload);
    return true;
  };
  with_socket([&](std::shared_ptr<GuildSocket> socket) -> rt::Awaitable<void> {
    EXPECT_EQ(::send(peer, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    auto [sender, receiver] = rt::mpsc::bounded<GuildInboundItem>(kGuildInboundPlaces);
    auto reader = rt::spawn(co_await rt::current_executor, run_guild_peer_reader(socket, std::move(sender), shortcut));
    // The connection's side: the three frames taken, then counted back as handled.
    while (handed_on.size() < 3) {
      auto item = co_await receiver.recv();
      if (!item || !*item) break;
      handed_on.push_back((*item)->payload);
    }
    EXPECT_EQ(shortcut->in_hand, 3u);
    shortcut->in_hand -= 3;
    // With nothing in hand again, the next frame the shortcut takes stays with the reader.
    const std::string second = wire_frame(9030, "p3") + wire_frame(9004, "y");
    EXPECT_EQ(::send(peer, second.data(), second.size(), MSG_NOSIGNAL), static_cast<ssize_t>(second.size()));
    auto item = co_await rt::timeout(std::chrono::seconds(10), receiver.recv());
    if (item && *item && **item) handed_on.push_back((**item)->payload);
    reader.abort();
    (void)co_await reader.join();
  });
  EXPECT_EQ(handled, (std::vector<std::string>{"p1", "p3"}));
  EXPECT_EQ(handed_on, (std::vector<std::string>{"q1", "p2", "x", "y"}));
}

TEST(GuildQueryTableTest, ReservesAtMostSixteenDistinctQueriesAndTheTeardownCancelsThem) {
  GuildQueryMaps maps;
  auto first = reserve_guild_query(maps, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(reserve_guild_query(maps, 1).error(), GuildQueryReserveError::Duplicate);
  for (std::uint32_t id = 2; id <= 16; ++id) ASSERT_TRUE(reserve_guild_query(maps, id));
  EXPECT_EQ(reserve_guild_query(maps, 17).error(), GuildQueryReserveError::Full);
  EXPECT_TRUE(finish_guild_query(maps, 16));
  EXPECT_FALSE(finish_guild_query(maps, 16));

  auto [sink, waiting] = rt::mpsc::unbounded<link_queries::GuildShareAnswer>();
  (void)maps.relayed->with([&](link_queries::PendingRequestTable& table) {
    (void)table.allocate(sink, link_queries::kGuildBrowseKind);
  });
  const auto relayed = take_guild_query_table(maps);
  // The relayed queries are left to the caller, which tells each of them after the lock.
  EXPECT_EQ(relayed, maps.relayed);
  EXPECT_TRUE(first->borrow());
  EXPECT_TRUE(maps.answering.empty());
}

}  // namespace
}  // namespace korvane::guild

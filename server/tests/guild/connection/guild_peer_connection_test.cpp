#include "guild/connection/guild_peer_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../guild_test_frame.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild_connection_fixture.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// The frames the test's side of the socket received until the server side shut it.
std::vector<std::pair<std::uint16_t, std::string>> frames_until_end(int fd) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::pair<std::uint16_t, std::string>> frames;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t length = head[0] | (head[1] << 8);
    frames.emplace_back(static_cast<std::uint16_t>(head[2] | (head[3] << 8)), bytes.substr(at + 4, length));
    at += 4 + length;
  }
  return frames;
}

// The code of a Refusal frame's payload (before any description), or empty for another type.
std::string refusal_code(const std::pair<std::uint16_t, std::string>& frame) {
  if (frame.first != 9006) return {};
  return frame.second.substr(0, frame.second.find(' '));
}

std::vector<std::uint16_t> types_of(const std::vector<std::pair<std::uint16_t, std::string>>& frames) {
  std::vector<std::uint16_t> types;
  for (const auto& frame : frames) types.push_back(frame.first);
  return types;
}

// A loopback connection through the acceptor: the test's side as a plain descriptor, and the
// socket the server side serves.
rt::Awaitable<std::pair<int, asio::ip::tcp::socket>> loopback_pair(asio::ip::tcp::acceptor& acceptor) {
  asio::ip::tcp::socket client(acceptor.get_executor());
  client.connect(acceptor.local_endpoint());
  auto [error, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(error);
  const int fd = ::dup(client.native_handle());
  client.close();
  co_return std::pair(fd, std::move(stream));
}

class GuildPeerConnectionTest : public GuildConnectionFixture {
 protected:
  // Serves the peer over a loopback pair while `act` runs on the test's side (its fd); the
  // frames the test's side received and the entry's last close reason afterwards.
  template <class Act>
  std::vector<std::pair<std::uint16_t, std::string>> serve(std::shared_ptr<GuildService> service, std::string peer,
                                                           GuildConnectionTimes times, Act act) {
    std::vector<std::pair<std::uint16_t, std::string>> received;
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      auto executor = co_await rt::current_executor;
      asio::ip::tcp::acceptor acceptor(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      auto [fd, stream] = co_await loopback_pair(acceptor);
      GuildPeerIdentity identity{peer, peer, peer, "-", {0, 1, 2, 3, 4}, GuildDirection::Inbound};
      auto served = rt::spawn(executor, serve_guild_peer_connection(service, std::move(stream), identity, times));
      std::thread reader([&] { received = frames_until_end(fd); });
      co_await act(fd);
      (void)co_await served.join();
      ::shutdown(fd, SHUT_RDWR);
      reader.join();
      ::close(fd);
    }());
    return received;
  }
};

TEST_F(GuildPeerConnectionTest, ASilentPeerIsPingedAndThenGivenUpWithARefusal) {
  auto service = make({stored_peer("alpha")});
  const auto frames = serve(service, "alpha", {milliseconds(50), milliseconds(400), milliseconds(1000)},
                            [](int) -> rt::Awaitable<void> { co_return; });
  const auto types = types_of(frames);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], 9008);  // the initial exchange
  EXPECT_EQ(types[1], 9012);
  EXPECT_EQ(types[2], 9004);
  EXPECT_EQ(refusal_code(frames.back()), "8");
  for (char c : frames[2].second) EXPECT_TRUE(c >= '0' && c <= '9') << frames[2].second;
  const auto reason = with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.last_close_reason; });
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->detail, "keepalive-timeout");
  EXPECT_EQ(reason->code, 8);
  EXPECT_FALSE(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live.has_value(); }));
  const auto lines = written();
  EXPECT_NE(std::ranges::find(lines, "KORVANE_GUILD_CONNECTED peer=alpha direction=Inbound capabilities=[Chat, Im, "
                                     "Browse, Search, Xfer]"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "KORVANE_GUILD_DISCONNECTED peer=alpha reason=8 by=local detail=keepalive-timeout"),
            lines.end());
}

// Private messages the reader answers itself count as frames received: a peer that sends only
// those for longer than the silence limit is not given up (its Ping is due only much later).
TEST_F(GuildPeerConnectionTest, APeerSendingOnlyPrivateMessagesIsNotTakenForSilent) {
  auto service = make({stored_peer("alpha")});
  const std::string message =
      guild_test_frame(9030, encode_guild_message(PrivateMessage{"alpha", "bob", "zed", "hi"}).value().payload.to_string());
  const auto frames = serve(service, "alpha", {milliseconds(5000), milliseconds(300), milliseconds(1000)},
                            [&](int fd) -> rt::Awaitable<void> {
                              for (int i = 0; i < 20; ++i) {
                                EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL),
                                          static_cast<ssize_t>(message.size()));
                                co_await rt::sleep(milliseconds(50));
                              }
                              ::shutdown(fd, SHUT_WR);
                            });
  // The unannounced sender is answered each time, and nothing refuses the peer.
  const auto types = types_of(frames);
  EXPECT_EQ(std::ranges::count(types, 9007), 20);
  EXPECT_EQ(std::ranges::count(types, 9006), 0);
  const auto reason = with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.last_close_reason; });
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->detail, "connection-lost");
}

TEST_F(GuildPeerConnectionTest, APeerThatClosesIsLostAndAPingIsAnswered) {
  auto service = make({stored_peer("alpha")});
  const auto frames = serve(service, "alpha", {}, [](int fd) -> rt::Awaitable<void> {
    const std::string ping = guild_test_frame(9004, "77");
    EXPECT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
    ::shutdown(fd, SHUT_WR);
    co_return;
  });
  EXPECT_EQ(types_of(frames), (std::vector<std::uint16_t>{9008, 9012, 9005}));
  EXPECT_EQ(frames.back().second, "77");
  const auto reason = with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.last_close_reason; });
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->detail, "connection-lost");
  EXPECT_EQ(reason->source, GuildReasonSource::Network);
}

TEST_F(GuildPeerConnectionTest, ACloseRequestAndTheStopEndTheConnectionWithTheirRefusal) {
  struct Case {
    std::string name;
    bool stop;
    std::string refusal, detail;
  };
  const Case cases[] = {{"removed", false, "4", "peer-removed"}, {"stopping", true, "1", "shutdown"}};
  for (const auto& c : cases) {
    auto service = make({stored_peer("alpha")});
    const auto frames = serve(service, "alpha", {}, [&](int) -> rt::Awaitable<void> {
      // Once registered, the table asks the connection to close, or the service stops.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live.has_value(); }) &&
             std::chrono::steady_clock::now() < give_up) {
        co_await rt::sleep(milliseconds(5));
      }
      if (c.stop) {
        service->raise_stop();
      } else {
        with_entry(*service, "alpha", [](GuildPeerEntry& e) {
          request_guild_close(*e.live, 4, "peer-removed");
          return 0;
        });
      }
    });
    ASSERT_FALSE(frames.empty()) << c.name;
    EXPECT_EQ(refusal_code(frames.back()), c.refusal) << c.name;
    EXPECT_EQ(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.last_close_reason->detail; }), c.detail);
  }
}

TEST_F(GuildPeerConnectionTest, ARefusedRegistrationWritesOneRefusalAndNoConnectedLine) {
  auto service = make({stored_peer("alpha", false)});
  const auto frames = serve(service, "alpha", {}, [](int) -> rt::Awaitable<void> { co_return; });
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(refusal_code(frames[0]), "7");
  const auto reason = with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.last_close_reason; });
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->detail, "refused-at-registration");
  EXPECT_TRUE(written().empty());
}

// Two connections of one peer crossed: the newer one wins and the older is closed as the
// duplicate. A private message the peer wrote on the older one before it read that close is
// still handled, and answered on the connection kept (here as not delivered: the fixture has no
// local users), never dropped with the connection.
TEST_F(GuildPeerConnectionTest, AMessageWrittenOnTheConnectionDroppedAsTheDuplicateIsAnsweredOnTheKeptOne) {
  auto service = make({stored_peer("alpha")});
  std::vector<std::pair<std::uint16_t, std::string>> on_dropped, on_kept;
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    auto executor = co_await rt::current_executor;
    asio::ip::tcp::acceptor acceptor(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // One served connection of the peer dialled by `initiator`; the test's side of its socket.
    const auto open = [&](std::string initiator) -> rt::Awaitable<std::pair<int, rt::JoinHandle<void>>> {
      auto [fd, stream] = co_await loopback_pair(acceptor);
      GuildPeerIdentity identity{"alpha", "alpha", std::move(initiator), "-", {0, 1, 2, 3, 4}, GuildDirection::Inbound};
      co_return std::pair(fd, rt::spawn(executor, serve_guild_peer_connection(service, std::move(stream), identity)));
    };
    const auto live_generation = [&] {
      return with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live ? e.live->generation : 0; });
    };
    const auto until = [&](auto done) -> rt::Awaitable<bool> {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done() && std::chrono::steady_clock::now() < give_up) co_await rt::sleep(milliseconds(5));
      co_return done();
    };
    auto [older_fd, older] = co_await open("zeta");
    std::thread older_reader([&, fd = older_fd] { on_dropped = frames_until_end(fd); });
    EXPECT_TRUE(co_await until([&] { return live_generation() != 0; }));
    const std::uint64_t first = live_generation();
    auto [newer_fd, newer] = co_await open("alpha");
    std::thread newer_reader([&, fd = newer_fd] { on_kept = frames_until_end(fd); });
    const std::string dropped_line = "KORVANE_GUILD_DISCONNECTED peer=alpha reason=6 by=local detail=duplicate";
    EXPECT_TRUE(co_await until([&] { return std::ranges::count(written(), dropped_line) == 1; }));
    EXPECT_GT(live_generation(), first);
    // The older one has ended here, but the peer has not read its Refusal yet: the peer's
    // message, then its own close.
    const auto payload = encode_guild_message(PrivateMessage{"alpha", "bob", "ann", "hi"}).value().payload;
    const std::string message = guild_test_frame(9030, payload.to_string()) + guild_test_frame(9006, "6");
    EXPECT_EQ(::send(older_fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    (void)co_await older.join();
    service->raise_stop();
    (void)co_await newer.join();
    for (const int fd : {older_fd, newer_fd}) ::shutdown(fd, SHUT_RDWR);
    older_reader.join();
    newer_reader.join();
    for (const int fd : {older_fd, newer_fd}) ::close(fd);
  }());
  ASSERT_FALSE(on_dropped.empty());
  EXPECT_EQ(refusal_code(on_dropped.back()), "6");
  EXPECT_EQ(std::ranges::count(types_of(on_dropped), 9031), 0);
  const auto answered = std::ranges::count_if(on_kept, [](const auto& frame) {
    return frame.first == 9031 && frame.second.find("ann") != std::string::npos &&
           frame.second.find("bob") != std::string::npos;
  });
  EXPECT_EQ(answered, 1) << ::testing::PrintToString(types_of(on_kept));
}

}  // namespace
}  // namespace korvane::guild

#include "guild/handshake/guild_handshake_frames.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>

#include "../guild_test_frame.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;

std::string frame(std::uint16_t type, std::string_view payload) { return guild_test_frame(type, payload); }

// A connected pair: the test's plain socket and the stream the handshake code reads.
class FramesTest : public ::testing::Test {
 protected:
  // Accepts one connection, writes `bytes` from the test's side (then closes it when asked), and
  // runs `body` over the accepted stream.
  template <class Body>
  void with_stream(std::string_view bytes, bool close_after, Body body) {
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      asio::ip::tcp::acceptor acceptor(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      peer = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(acceptor.local_endpoint().port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      auto [error, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(error);
      if (!bytes.empty()) {
        EXPECT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
      }
      if (close_after) ::shutdown(peer, SHUT_WR);
      co_await body(stream);
    }());
  }

  // What the test's side received until the server side shut its sending direction.
  std::string received_until_end() {
    std::string got;
    char buffer[256];
    while (true) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  int peer = -1;
};

std::string failure_text(const GuildHandshakeRead& read) {
  if (const auto* failure = std::get_if<GuildHandshakeFailure>(&read)) {
    return failure->reason.detail + " " + std::string(guild_reason_source_word(failure->reason.source)) + " " +
           std::to_string(failure->reason.code) + (failure->refusal ? " refuse" : "");
  }
  if (const auto* refusal = std::get_if<Refusal>(&read)) return "refusal " + std::to_string(refusal->reason.code());
  return "message " + std::to_string(guild_message_type(std::get<GuildMessage>(read)));
}

TEST_F(FramesTest, ReadsOneHandshakeFrameOrTellsWhyNot) {
  struct Case {
    std::string bytes;
    std::string outcome;
  };
  const Case cases[] = {
      {frame(9002, std::string(64, 'a')), "message 9002"},
      {frame(9002, ""), "malformed-handshake local 2 refuse"},
      {frame(9006, "200"), "refusal 200"},
      {frame(9006, "0"), "refusal 0"},
      {frame(9006, "x"), "malformed-close local 2 refuse"},
      {frame(9004, ""), "unexpected-handshake-message local 2 refuse"},
      {frame(9002, std::string(64, 'a')).substr(0, 4), "handshake-read network 8"},
      {"\x01", "handshake-read network 8"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    with_stream(c.bytes, true, [&](GuildStream& stream) -> rt::Awaitable<void> {
      outcome = failure_text(co_await read_guild_handshake(stream, 9002));
    });
    EXPECT_EQ(outcome, c.outcome) << c.outcome;
    ::close(peer);
    peer = -1;
  }
}

// A handshake step that waits for the initiator's proof: the frame read, or the failure.
rt::Awaitable<std::expected<std::string, GuildHandshakeFailure>> await_proof(GuildStream& stream) {
  auto read = co_await read_guild_handshake(stream, 9002);
  if (auto* failure = std::get_if<GuildHandshakeFailure>(&read)) co_return std::unexpected(std::move(*failure));
  co_return failure_text(read);
}

// The limit of a handshake is told apart from the failures the handshake ends with itself, though
// reaching it cuts the handshake's read short as a failed read.
TEST_F(FramesTest, AHandshakeOverItsLimitEndsByTheLimitNotByItsCutRead) {
  struct Case {
    std::string name;
    std::string bytes;
    bool close_after;
    std::string outcome;
  };
  const Case cases[] = {
      {"silent peer", "", false, "limit"},
      {"half a frame, then silence", frame(9002, std::string(64, 'a')).substr(0, 3), false, "limit"},
      {"closed before the proof", "", true, "handshake-read"},
      {"proof in time", frame(9002, std::string(64, 'a')), false, "message 9002"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    with_stream(c.bytes, c.close_after, [&](GuildStream& stream) -> rt::Awaitable<void> {
      auto within = co_await guild_handshake_within(std::chrono::milliseconds(200), await_proof(stream));
      if (!within) {
        outcome = "limit";
      } else {
        outcome = *within ? **within : (*within).error().reason.detail;
      }
    });
    EXPECT_EQ(outcome, c.outcome) << c.name;
    ::close(peer);
    peer = -1;
  }
}

TEST_F(FramesTest, ARefusalIsOneFrameAndThenTheEndOfTheStream) {
  // The peer has already closed its side: the refusal is still written and the stream shut.
  with_stream("", true, [&](GuildStream& stream) -> rt::Awaitable<void> { co_await send_guild_refusal(stream, 3); });
  EXPECT_EQ(received_until_end(), frame(9006, "3"));
}

}  // namespace
}  // namespace korvane::guild

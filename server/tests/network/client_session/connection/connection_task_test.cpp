// The connection task over real loopback sockets: how the first frame is told apart, what is
// written back, and what the session or the link service is handed.
#include "network/client_session/connection/connection_task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/read.hpp>

#include "loopback_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::open_nap_session {
namespace {

using Kind = SessionExitReason::Kind;
using namespace std::chrono_literals;

constexpr std::size_t kMaxPayload = 8;

using loopback_testing::le_frame;

std::string be_frame(std::uint16_t type, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(payload.size() >> 8));
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  frame.push_back(static_cast<char>(type >> 8));
  frame.push_back(static_cast<char>(type & 0xFF));
  return frame + std::string(payload);
}

// What the fake session entry and the fake link service were given.
struct Seen {
  std::optional<SessionHandOver> hand_over;
  std::optional<protocol::WireMessage> link_hello;
  bool big_endian = false;
};

class FakeLinks final : public InboundLinkService {
 public:
  explicit FakeLinks(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  bool accepts_link_hello(const protocol::WireMessage& hello) override { return hello.payload.view() == "hello"; }
  rt::Awaitable<SessionExitReason> admit_server_link(Stream, std::chrono::milliseconds, rt::watch::Receiver<bool>,
                                                     protocol::WireMessage hello, bool big_endian) override {
    seen_->link_hello = std::move(hello);
    seen_->big_endian = big_endian;
    co_return SessionExitReason::of(Kind::PeerClosed);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

struct Outcome {
  SessionExitReason reason;
  std::string written;  // what the peer received before the close
};

class ConnectionTaskTest : public loopback_testing::LoopbackSocketTest {
 protected:
  ConnectionContext context(bool with_session_entry = true) {
    ConnectionContext c;
    c.login_timeout_ms = std::make_shared<std::atomic<std::uint64_t>>(5000);
    c.max_payload = kMaxPayload;
    c.buffer_limit = kMaxPayload + 4;
    c.received_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    c.transmitted_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (with_session_entry) {
      c.session_entry = [seen = seen](SessionHandOver hand_over, const ConnectionContext&,
                                      rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
        seen->hand_over.emplace(std::move(hand_over));
        co_return SessionExitReason::of(Kind::PeerClosed);
      };
    }
    return c;
  }

  // Connects, sends the bytes (then half-closes when asked), runs the connection and collects
  // what the peer received.
  Outcome drive(const std::string& bytes, bool close_after, const ConnectionContext& c) {
    const int client = connect_and_send(bytes, close_after);
    auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(1);
    const SessionExitReason reason = rt::block_on(runtime, [&]() -> rt::Awaitable<SessionExitReason> {
      co_return co_await accept_connection(co_await accept_next(), c, commands);
    }());
    // The session's stream is closed here too, so the peer's read ends.
    if (seen->hand_over) seen->hand_over->stream.close();
    return Outcome{reason, read_and_close(client, 2000ms)};
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

struct FirstFrameCase {
  std::string name;
  std::string bytes;
  bool close_after;
  SessionExitReason reason;
  bool reaches_session;
};

TEST_F(ConnectionTaskTest, FirstFrameClassification) {
  const auto peer_closed = SessionExitReason::of(Kind::PeerClosed);
  const auto no_link = SessionExitReason::rejected(WrongMessageType{8000});
  const auto malformed = SessionExitReason::rejected(MalformedLogin{});
  const auto framing = SessionExitReason::rejected(Framing{});
  const std::vector<FirstFrameCase> table{
      {"big-endian link preface, no link service", be_frame(920, "00"), false, no_link, false},
      {"little-endian link preface, no link service", le_frame(920, "00"), false, no_link, false},
      {"preface \"0\"", be_frame(920, "0"), false, malformed, false},
      {"preface \"000\"", be_frame(920, "000"), false, malformed, false},
      {"preface \"01\"", be_frame(920, "01"), false, malformed, false},
      {"big-endian preface longer than the maximum", be_frame(920, "000000000"), false, framing, false},
      {"link hello, no link service", le_frame(8000, "hello"), false, no_link, false},
      {"exactly the maximum payload", le_frame(2, "12345678"), false, peer_closed, true},
      {"one byte more", le_frame(2, "123456789"), false, framing, false},
      {"3 bytes then close", le_frame(2, "1").substr(0, 3), true, peer_closed, false},
      {"header then close inside the payload", le_frame(2, "1234").substr(0, 6), true, peer_closed, false},
      {"guild hello, no guild service", le_frame(9000, "peer"), false, peer_closed, true},
      {"an ordinary NCP type", le_frame(9205, "withdraw"), false, peer_closed, true},
      {"malformed extension hello", le_frame(9200, "x"), false, malformed, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    seen = std::make_shared<Seen>();
    const auto outcome = drive(c.bytes, c.close_after, context());
    EXPECT_EQ(to_string(outcome.reason), to_string(c.reason));
    EXPECT_EQ(outcome.written, "");
    ASSERT_EQ(seen->hand_over.has_value(), c.reaches_session);
    if (!c.reaches_session) continue;
    // The session gets the very bytes of the first frame, and no extensions.
    ASSERT_TRUE(seen->hand_over->pre_read.has_value());
    EXPECT_EQ(std::string(seen->hand_over->pre_read->begin(), seen->hand_over->pre_read->end()), c.bytes);
    EXPECT_FALSE(seen->hand_over->login_deadline.has_value());
    EXPECT_TRUE(seen->hand_over->hello_allowed);
    EXPECT_FALSE(seen->hand_over->fingerprint_allowed);
    EXPECT_EQ(seen->hand_over->extensions, NegotiatedExtensions{});
    EXPECT_TRUE(seen->hand_over->peer.address().is_loopback());
  }
}

// A first frame still arriving when the connection looks is read whole once the rest comes:
// looking at what is at hand takes nothing from the socket.
TEST_F(ConnectionTaskTest, AFirstFrameThatArrivesInPartsIsReadWhole) {
  const std::string login = le_frame(2, "1234567");
  const int client = connect_and_send(login.substr(0, 6), false);
  auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(1);
  std::thread rest([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::write(client, login.data() + 6, login.size() - 6), static_cast<ssize_t>(login.size() - 6));
  });
  const auto c = context();
  const SessionExitReason reason = rt::block_on(runtime, [&]() -> rt::Awaitable<SessionExitReason> {
    co_return co_await accept_connection(co_await accept_next(), c, commands);
  }());
  rest.join();
  EXPECT_EQ(reason, SessionExitReason::of(Kind::PeerClosed));
  ASSERT_TRUE(seen->hand_over.has_value());
  ASSERT_TRUE(seen->hand_over->pre_read.has_value());
  EXPECT_EQ(std::string(seen->hand_over->pre_read->begin(), seen->hand_over->pre_read->end()), login);
  seen->hand_over->stream.close();
  ::close(client);
}

// A first frame that came together with the next one is taken alone: the next stays on the
// socket for the session to read.
TEST_F(ConnectionTaskTest, TheBytesBehindAnArrivedFirstFrameStayForTheSession) {
  const std::string login = le_frame(2, "1234567");
  const std::string next = le_frame(203, "abc");
  const int client = connect_and_send(login + next, false);
  auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(1);
  const auto c = context();
  const SessionExitReason reason = rt::block_on(runtime, [&]() -> rt::Awaitable<SessionExitReason> {
    co_return co_await accept_connection(co_await accept_next(), c, commands);
  }());
  EXPECT_EQ(reason, SessionExitReason::of(Kind::PeerClosed));
  ASSERT_TRUE(seen->hand_over.has_value());
  ASSERT_TRUE(seen->hand_over->pre_read.has_value());
  EXPECT_EQ(std::string(seen->hand_over->pre_read->begin(), seen->hand_over->pre_read->end()), login);
  EXPECT_EQ(c.received_bytes->load(), login.size());
  std::string rest(next.size(), '\0');
  boost::system::error_code error;
  boost::asio::read(seen->hand_over->stream, boost::asio::buffer(rest), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(rest, next);
  seen->hand_over->stream.close();
  ::close(client);
}

TEST_F(ConnectionTaskTest, AnExtensionHelloIsAnsweredAndTheSessionStartsUnderTheHelloDeadline) {
  auto c = context();
  const auto before = std::chrono::steady_clock::now();
  const auto outcome = drive(le_frame(9200, "9 9210"), false, c);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::PeerClosed));
  // No client-port TLS: 9210 is not granted.
  EXPECT_EQ(outcome.written, le_frame(9201, "9"));
  ASSERT_TRUE(seen->hand_over.has_value());
  EXPECT_FALSE(seen->hand_over->pre_read.has_value());
  ASSERT_TRUE(seen->hand_over->login_deadline.has_value());
  EXPECT_GE(*seen->hand_over->login_deadline, before + 5s);
  EXPECT_LE(*seen->hand_over->login_deadline, std::chrono::steady_clock::now() + 5s);
  EXPECT_FALSE(seen->hand_over->hello_allowed);
  EXPECT_EQ(seen->hand_over->extensions, NegotiatedExtensions{});
  // Received: the hello frame; sent: the reply frame.
  EXPECT_EQ(c.received_bytes->load(), 4u + 6u);
  EXPECT_EQ(c.transmitted_bytes->load(), 4u + 1u);
}

TEST_F(ConnectionTaskTest, WithoutASessionStageAStrayUpgradeRequestIsRefused) {
  const auto outcome = drive(le_frame(9210, ""), false, context(false));
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::AuthenticationChannelClosed));
  EXPECT_EQ(outcome.written, le_frame(9212, "1"));
  const auto login = drive(le_frame(2, "a b 0"), false, context(false));
  EXPECT_EQ(login.reason, SessionExitReason::of(Kind::AuthenticationChannelClosed));
  EXPECT_EQ(login.written, "");
}

TEST_F(ConnectionTaskTest, SilenceShutdownAndTheLinkService) {
  auto quick = context();
  quick.login_timeout_ms->store(100);
  EXPECT_EQ(drive("", false, quick).reason, SessionExitReason::of(Kind::LoginTimeout));
  EXPECT_EQ(drive(le_frame(2, "12"), false, quick).reason, SessionExitReason::of(Kind::PeerClosed));
  // A header whose payload never comes: the bytes end the idle wait, the read still times out.
  EXPECT_EQ(drive(le_frame(2, "12").substr(0, 5), false, quick).reason, SessionExitReason::of(Kind::LoginTimeout));
  // A time-out that has passed before the first look ends the connection, its frame there or not.
  auto expired = context();
  expired.login_timeout_ms->store(0);
  EXPECT_EQ(drive(le_frame(2, "12"), false, expired).reason, SessionExitReason::of(Kind::LoginTimeout));

  auto stopping = context();
  auto [shutdown, watching] = rt::watch::channel<bool>(false);
  stopping.shutdown = watching;
  (void)shutdown.send(true);
  EXPECT_EQ(drive(le_frame(2, "12"), false, stopping).reason, SessionExitReason::of(Kind::Shutdown));

  // Raised while a connection that has sent nothing waits for its first bytes.
  auto waiting = context();
  auto [later, watching_later] = rt::watch::channel<bool>(false);
  waiting.shutdown = watching_later;
  std::thread raise([&later] {
    std::this_thread::sleep_for(200ms);
    (void)later.send(true);
  });
  EXPECT_EQ(drive("", false, waiting).reason, SessionExitReason::of(Kind::Shutdown));
  raise.join();

  auto linked = context();
  linked.links = std::make_shared<FakeLinks>(seen);
  EXPECT_EQ(drive(be_frame(920, "00") + be_frame(8000, "hello"), false, linked).reason,
            SessionExitReason::of(Kind::PeerClosed));
  ASSERT_TRUE(seen->link_hello.has_value());
  EXPECT_TRUE(seen->big_endian);
  EXPECT_EQ(seen->link_hello->payload.view(), "hello");
  seen->link_hello.reset();
  EXPECT_EQ(drive(le_frame(8000, "hello"), false, linked).reason, SessionExitReason::of(Kind::PeerClosed));
  EXPECT_FALSE(seen->big_endian);
  EXPECT_EQ(drive(le_frame(8000, "nope"), false, linked).reason, SessionExitReason::rejected(MalformedLogin{}));
  EXPECT_EQ(drive(be_frame(920, "00") + be_frame(8001, "hello"), false, linked).reason,
            SessionExitReason::rejected(MalformedLogin{}));
  EXPECT_EQ(drive(be_frame(920, "00"), true, linked).reason, SessionExitReason::of(Kind::Io));
}

}  // namespace
}  // namespace korvane::open_nap_session

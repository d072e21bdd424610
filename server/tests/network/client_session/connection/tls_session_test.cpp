// The client session itself over TLS, after the in-band upgrade: the same answers and ends as
// over plain TCP, refusal frames that reach the client before the lingering close, and a write
// given up at the session's end that still goes out whole (or is cut off with the socket at the
// close limit).
#include "tls_upgrade_fixture.hpp"

namespace korvane::open_nap_session::tls_upgrade_test {
namespace {

// What a client saw of a session: the bytes it received and how its stream ended.
struct SessionSeen {
  std::string received;
  bool close_notified = false;  // TLS: the server's close notification came
};

// A context whose sessions are the real ones, with a shutdown signal the test raises.
struct SessionContext {
  ConnectionContext context;
  std::shared_ptr<rt::watch::Sender<bool>> shutdown;
};

SessionContext real_sessions(ConnectionContext c) {
  c.session_entry = run_plain_session;
  c.tls_session_entry = run_tls_session;
  auto [sender, receiver] = rt::watch::channel<bool>(false);
  c.shutdown = std::move(receiver);
  return SessionContext{std::move(c), std::make_shared<rt::watch::Sender<bool>>(std::move(sender))};
}

// Everything TLS gives until the stream ends; whether it ended with the close notification.
void tls_receive_all(SSL* ssl, SessionSeen& seen) {
  char buffer[4096];
  while (true) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got > 0) {
      seen.received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    seen.close_notified = SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN;
    return;
  }
}

void tls_send(SSL* ssl, const std::string& bytes) {
  ASSERT_EQ(SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

TEST_F(TlsUpgradeTest, TheSessionOverTlsAnswersAndEndsAsOverPlainTcp) {
  struct Case {
    std::string name;
    std::string bytes;
    SessionExitReason reason;
    std::string written;
    bool tls_close_notify = true;  // the TLS client ends with its close notification, else only TCP
  };
  const auto peer_closed = SessionExitReason::of(Kind::PeerClosed);
  const auto framing = SessionExitReason::rejected(Framing{});
  const std::vector<Case> cases{
      {"a resume request answered, then the client's end", frame(215, "x"), peer_closed, frame(217, "")},
      {"ignored and share frames dropped", frame(14, "a") + frame(100, "share"), peer_closed, ""},
      {"two requests in one write", frame(215, "") + frame(215, ""), peer_closed, frame(217, "") + frame(217, "")},
      {"a client that closes without a close notification", frame(215, ""), peer_closed, frame(217, ""), false},
      {"a header announcing more than the maximum payload", frame(215, "") + frame(14, std::string(65, 'p')).substr(0, 4),
       framing, frame(217, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Over plain TCP, after a hello that offers no upgrade; the client then ends its side.
    const std::string plain_hello = frame(9200, "1 9203");
    SessionSeen plain;
    auto plain_context = real_sessions(context());
    const auto plain_reason = drive(plain_context.context, [&](const Client& peer) {
      peer.send(plain_hello + c.bytes);
      ::shutdown(peer.fd, SHUT_WR);
      plain.received = peer.receive(100000);
    });
    // Over TLS: the same bytes after the upgrade, then the client's end.
    SessionSeen tls;
    auto tls_context = real_sessions(context());
    const auto tls_reason = drive(tls_context.context, [&](const Client& peer) {
      ask_for_upgrade(peer);
      TlsClient client;
      ASSERT_TRUE(client.connect(peer.fd));
      tls_send(client.ssl.get(), c.bytes);
      if (c.tls_close_notify) {
        (void)SSL_shutdown(client.ssl.get());
      } else {
        ::shutdown(peer.fd, SHUT_WR);
      }
      tls_receive_all(client.ssl.get(), tls);
    });
    EXPECT_EQ(plain_reason, c.reason);
    EXPECT_EQ(tls_reason, c.reason);
    EXPECT_EQ(plain.received, frame(9201, "1 9203") + c.written);
    EXPECT_EQ(tls.received, c.written);
    EXPECT_TRUE(tls.close_notified);
  }
}

TEST_F(TlsUpgradeTest, ARefusalOverTlsReachesTheClientWhichIsKeptUntilTheShutdownEndsTheLinger) {
  auto sessions = real_sessions(context());
  execution = [](SessionCommand command) -> rt::Awaitable<void> {
    if (auto* reply = std::get_if<PasswordCheckReply>(&command.reply)) {
      (void)std::move(*reply).send(PasswordCheckAnswer{PasswordCheckAnswerKind::ReplyThenWrongPassword,
                                                       {protocol::Bytes::from_string(frame(404, "wrong"))}});
    }
    co_return;
  };
  SessionSeen seen_by_client;
  bool open_during_linger = false;
  const auto reason = drive(sessions.context, [&](const Client& peer) {
    ask_for_upgrade(peer);
    TlsClient client;
    ASSERT_TRUE(client.connect(peer.fd));
    tls_send(client.ssl.get(), frame(11, "user secret"));
    char reply[32];
    const int got = SSL_read(client.ssl.get(), reply, static_cast<int>(frame(404, "wrong").size()));
    if (got > 0) seen_by_client.received.assign(reply, static_cast<std::size_t>(got));
    // The session has ended; its connection lingers, unread and open.
    pollfd ready{peer.fd, POLLIN, 0};
    open_during_linger = ::poll(&ready, 1, 300) == 0;
    (void)sessions.shutdown->send(true);
    tls_receive_all(client.ssl.get(), seen_by_client);
  });
  EXPECT_EQ(reason, SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword));
  EXPECT_EQ(seen_by_client.received, frame(404, "wrong"));
  EXPECT_TRUE(open_during_linger);
  EXPECT_TRUE(seen_by_client.close_notified);
}

// A nickname query answered with more than the socket buffers hold, to a client that reads
// nothing until the session has ended by the shutdown.
class TlsStalledWriteTest : public TlsUpgradeTest {
 protected:
  TlsStalledWriteTest() {
    for (int i = 0; i < 256; ++i) answer += frame(404, std::string(60000, static_cast<char>('a' + i % 26)));
    execution = [answer = answer](SessionCommand command) -> rt::Awaitable<void> {
      if (auto* reply = std::get_if<FrameOrExitReply>(&command.reply)) {
        (void)std::move(*reply).send(protocol::Bytes::copy_of(answer));
      }
      co_return;
    };
  }

  // Runs the session until the shutdown ends it during the stalled write; the client then
  // waits `before_reading` and reads the rest.
  SessionSeen stall_then_read(std::chrono::milliseconds before_reading, SessionExitReason& reason) {
    auto sessions = real_sessions(context());
    SessionSeen seen_by_client;
    reason = drive(sessions.context, [&](const Client& peer) {
      const int small = 64 * 1024;
      ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      ask_for_upgrade(peer);
      TlsClient client;
      ASSERT_TRUE(client.connect(peer.fd));
      tls_send(client.ssl.get(), frame(7, "nick"));
      // The first bytes of the answer say that the write has started; it cannot end while the
      // client reads nothing more.
      char first[4096];
      const int got = SSL_read(client.ssl.get(), first, sizeof first);
      ASSERT_GT(got, 0);
      seen_by_client.received.assign(first, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(100ms);
      (void)sessions.shutdown->send(true);
      std::this_thread::sleep_for(before_reading);
      tls_receive_all(client.ssl.get(), seen_by_client);
    });
    return seen_by_client;
  }

  std::string answer;
};

TEST_F(TlsStalledWriteTest, AWriteGivenUpAtTheEndStillGoesOutWholeBeforeTheCloseNotification) {
  SessionExitReason reason;
  const auto seen_by_client = stall_then_read(200ms, reason);
  EXPECT_EQ(reason, SessionExitReason::of(Kind::Shutdown));
  EXPECT_EQ(seen_by_client.received.size(), answer.size());
  EXPECT_TRUE(seen_by_client.received == answer);
  EXPECT_TRUE(seen_by_client.close_notified);
}

TEST_F(TlsStalledWriteTest, AClientThatReadsNothingHasItsSocketClosedAtTheCloseLimit) {
  SessionExitReason reason;
  // The close runs in a task of its own and shows nothing until the socket goes: the client
  // stays silent well past the limit, so that a slow machine still has closed it by then.
  const auto seen_by_client = stall_then_read(kTlsCloseLimit + 5s, reason);
  EXPECT_EQ(reason, SessionExitReason::of(Kind::Shutdown));
  EXPECT_LT(seen_by_client.received.size(), answer.size());
  EXPECT_EQ(seen_by_client.received, answer.substr(0, seen_by_client.received.size()));
  EXPECT_FALSE(seen_by_client.close_notified);
}

}  // namespace
}  // namespace korvane::open_nap_session::tls_upgrade_test

// The in-band TLS upgrade of a client connection over real loopback sockets, with a blocking
// OpenSSL client on a thread of its own: when 9210 is granted, accepted or refused, what reaches
// the plain or the TLS session, and how a handshake that cannot complete ends. Then the client
// session itself over TLS: the same answers and ends as over plain TCP, refusal frames that
// reach the client before the lingering close, and a write given up at the session's end that
// still goes out whole (or is cut off with the socket at the close limit).
#include "network/client_session/connection/connection_task.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <string>
#include <thread>

#include "hex_text.hpp"
#include "network/client_tls/client_tls_handle.hpp"
#include "base/os_datetime/local_time.hpp"
#include "network/client_session/session/plain_session.hpp"
#include "network/client_session/session/tls_session.hpp"
#include "network/client_session/connection/tls_stream.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::open_nap_session::tls_upgrade_test {
namespace {

namespace asio = boost::asio;
using Kind = SessionExitReason::Kind;
using namespace std::chrono_literals;

std::string frame(std::uint16_t type, std::string_view payload) {
  std::string bytes;
  bytes.push_back(static_cast<char>(payload.size() & 0xFF));
  bytes.push_back(static_cast<char>(payload.size() >> 8));
  bytes.push_back(static_cast<char>(type & 0xFF));
  bytes.push_back(static_cast<char>(type >> 8));
  return bytes + std::string(payload);
}

// The client side: a connected blocking socket.
struct Client {
  int fd = -1;
  void send(const std::string& bytes) const {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Exactly n bytes, or what arrived before the end or 2 s of silence.
  std::string receive(std::size_t n) const {
    std::string got;
    char buffer[256];
    pollfd ready{fd, POLLIN, 0};
    while (got.size() < n && ::poll(&ready, 1, 2000) > 0) {
      const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
      if (r <= 0) break;
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }
};

// What the fake session entries were given.
struct Seen {
  std::optional<SessionHandOver> plain;
  bool tls = false;
  std::optional<std::chrono::steady_clock::time_point> tls_deadline;
  bool tls_hello_allowed = false;
  bool tls_fingerprint_allowed = false;
  NegotiatedExtensions tls_extensions{.grant_9203 = true};
  std::string tls_frame;  // the first frame the TLS session read
};

class TlsUpgradeTest : public ::testing::Test {
 protected:
  TlsUpgradeTest() {
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    const std::int64_t now = os_datetime::unix_time_now_seconds();
    auto pair = open_nap_tls::generate_self_signed_certificate(now);
    material = *open_nap_tls::build_client_certified_key(pair->certificate_der, pair->private_key_pkcs8);
    handle = open_nap_tls::build_client_tls_handle(true, material);
    store = std::make_shared<admin_https::HttpsCertificateStore>();
    open_nap_tls::attach_certificate_store(*handle, store);
  }

  ConnectionContext context(bool with_tls_session = true) {
    ConnectionContext c;
    c.login_timeout_ms = std::make_shared<std::atomic<std::uint64_t>>(5000);
    c.max_payload = 64;
    c.buffer_limit = 68;
    c.tls = handle;
    c.session_entry = [seen = seen](SessionHandOver hand_over, const ConnectionContext&,
                                    rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
      seen->plain.emplace(std::move(hand_over));
      co_return SessionExitReason::of(Kind::PeerClosed);
    };
    if (with_tls_session) {
      // Reads one frame over TLS and echoes it back, so both directions run encrypted.
      c.tls_session_entry = [seen = seen](TlsSessionHandOver hand_over, const ConnectionContext&,
                                          rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
        seen->tls = true;
        seen->tls_deadline = hand_over.login_deadline;
        seen->tls_hello_allowed = hand_over.hello_allowed;
        seen->tls_fingerprint_allowed = hand_over.fingerprint_allowed;
        seen->tls_extensions = hand_over.extensions;
        std::string header(4, '\0');
        auto [error, n] = co_await asio::async_read(hand_over.stream, asio::buffer(header),
                                                    asio::as_tuple(asio::use_awaitable));
        if (error) co_return SessionExitReason::of(Kind::Io);
        std::string payload(static_cast<unsigned char>(header[0]), '\0');
        auto [payload_error, m] = co_await asio::async_read(hand_over.stream, asio::buffer(payload),
                                                            asio::as_tuple(asio::use_awaitable));
        (void)n;
        (void)m;
        seen->tls_frame = header + payload;
        auto [write_error, w] = co_await asio::async_write(hand_over.stream, asio::buffer(seen->tls_frame),
                                                           asio::as_tuple(asio::use_awaitable));
        (void)w;
        (void)payload_error;
        (void)write_error;
        co_return SessionExitReason::of(Kind::PeerClosed);
      };
    }
    return c;
  }

  // Runs the connection task for one accepted connection while `client` plays the peer.
  SessionExitReason drive(const ConnectionContext& c, const std::function<void(const Client&)>& client) {
    Client peer{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    EXPECT_EQ(::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::thread playing([&] { client(peer); });
    auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(1);
    // Command execution, when the test plays it: each queued command handed to `execution`.
    std::optional<rt::JoinHandle<void>> pump;
    if (execution) {
      pump.emplace(rt::spawn(runtime.context(), [](rt::mpsc::Receiver<SessionCommand> taken,
                                                   std::function<rt::Awaitable<void>(SessionCommand)> run)
                                                    -> rt::Awaitable<void> {
        while (auto command = co_await taken.recv()) co_await run(std::move(*command));
      }(std::move(queue), execution)));
    }
    const SessionExitReason reason = rt::block_on(runtime, [&]() -> rt::Awaitable<SessionExitReason> {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(error);
      co_return co_await accept_connection(std::move(socket), c, commands);
    }());
    if (seen->plain) seen->plain->stream.close();
    playing.join();
    if (pump) pump->abort();
    ::close(peer.fd);
    return reason;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  asio::ip::tcp::acceptor acceptor{runtime.context()};
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  open_nap_tls::ClientTlsMaterial material;
  std::shared_ptr<const open_nap_tls::ClientTlsHandle> handle;
  std::shared_ptr<admin_https::HttpsCertificateStore> store;
  std::function<rt::Awaitable<void>(SessionCommand)> execution;
};

const std::string kHello = frame(9200, "1 9210 9203");
const std::string kGranted = frame(9201, "1 9210 9203");

// 9200 granting 9210, then 9210 and its answer: what a client sends before its TLS handshake.
void ask_for_upgrade(const Client& peer) {
  peer.send(kHello);
  (void)peer.receive(kGranted.size());
  peer.send(frame(9210, ""));
  (void)peer.receive(4);
}

// A TLS client on the socket.
struct TlsClient {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  bool connect(int fd) {
    ssl.reset(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    return SSL_connect(ssl.get()) == 1;
  }
};

TEST_F(TlsUpgradeTest, TheUpgradeRequestMustStandAlone) {
  struct Case {
    std::string name;
    std::string sent_after_hello;
  };
  const std::vector<Case> cases{
      {"9210 sent with the first bytes of a ClientHello", frame(9210, "") + "\x16\x03\x01\x02\x00\x01\x00\x01\xfc"},
      {"9210 with a payload", frame(9210, "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen = std::make_shared<Seen>();
    std::string received;
    const auto reason = drive(context(), [&](const Client& peer) {
      peer.send(kHello + c.sent_after_hello);
      received = peer.receive(1000);
    });
    EXPECT_EQ(reason, SessionExitReason::rejected(Framing{}));
    EXPECT_EQ(received, kGranted);
    EXPECT_FALSE(seen->plain.has_value());
    EXPECT_FALSE(seen->tls);
  }
}

TEST_F(TlsUpgradeTest, AGrantedUpgradeNotTakenContinuesPlainUnderTheHelloDeadline) {
  const auto before = std::chrono::steady_clock::now();
  const std::string login = frame(2, "nick pass 0");
  std::string received;
  const auto reason = drive(context(), [&](const Client& peer) {
    peer.send(kHello);
    received = peer.receive(kGranted.size());
    peer.send(login);
  });
  EXPECT_EQ(reason, SessionExitReason::of(Kind::PeerClosed));
  EXPECT_EQ(received, kGranted);
  ASSERT_TRUE(seen->plain.has_value());
  ASSERT_TRUE(seen->plain->pre_read.has_value());
  EXPECT_EQ(std::string(seen->plain->pre_read->begin(), seen->plain->pre_read->end()), login);
  ASSERT_TRUE(seen->plain->login_deadline.has_value());
  EXPECT_GE(*seen->plain->login_deadline, before + 5s);
  EXPECT_LE(*seen->plain->login_deadline, before + 5s + 1s);
  EXPECT_FALSE(seen->plain->hello_allowed);
  EXPECT_FALSE(seen->plain->fingerprint_allowed);
  EXPECT_TRUE(seen->plain->extensions.grant_9203);
  EXPECT_FALSE(seen->plain->extensions.grant_9210);
}

TEST_F(TlsUpgradeTest, ACertificateThatStopsBeingUsableBeforeTheRequestGivesARefusal) {
  // Only the HTTPS store's certificate serves; it goes away between 9201 and 9210.
  handle = open_nap_tls::build_client_tls_handle(true, std::nullopt);
  open_nap_tls::attach_certificate_store(*handle, store);
  store->replace("own.example", std::vector<admin_https::HttpsStoreCertificate>{
                                    {"own.example", os_datetime::unix_time_now_seconds() + 3600, material.certified_key}});
  std::string received;
  const auto reason = drive(context(), [&](const Client& peer) {
    peer.send(kHello);
    received = peer.receive(kGranted.size());
    store->replace("own.example", std::nullopt);
    peer.send(frame(9210, ""));
    received += peer.receive(5);
  });
  EXPECT_EQ(reason, SessionExitReason::of(Kind::PeerClosed));
  EXPECT_EQ(received, kGranted + frame(9212, "1"));
  ASSERT_TRUE(seen->plain.has_value());
  EXPECT_FALSE(seen->plain->pre_read.has_value());
  EXPECT_TRUE(seen->plain->login_deadline.has_value());
  EXPECT_FALSE(seen->plain->extensions.grant_9210);
  EXPECT_FALSE(seen->tls);
}

TEST_F(TlsUpgradeTest, AnAcceptedUpgradeRunsTheSessionOverTls) {
  std::string received;
  std::string fingerprint;
  std::string echoed;
  const std::string login = frame(2, "nick pass 0");
  const auto reason = drive(context(), [&](const Client& peer) {
    peer.send(kHello);
    received = peer.receive(kGranted.size());
    peer.send(frame(9210, ""));
    received += peer.receive(4);
    TlsClient tls;
    ASSERT_TRUE(tls.connect(peer.fd));
    X509* served = SSL_get0_peer_certificate(tls.ssl.get());
    ASSERT_NE(served, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(served, EVP_sha256(), digest, &length);
    fingerprint = encoding::encode_hex_lower(std::span<const std::uint8_t>(digest, length));
    ASSERT_EQ(SSL_write(tls.ssl.get(), login.data(), static_cast<int>(login.size())), static_cast<int>(login.size()));
    char buffer[64];
    const int got = SSL_read(tls.ssl.get(), buffer, sizeof buffer);
    if (got > 0) echoed.assign(buffer, static_cast<std::size_t>(got));
  });
  EXPECT_EQ(reason, SessionExitReason::of(Kind::PeerClosed));
  EXPECT_EQ(received, kGranted + frame(9211, ""));
  EXPECT_EQ(fingerprint, material.fingerprint);
  ASSERT_TRUE(seen->tls);
  EXPECT_EQ(seen->tls_frame, login);
  EXPECT_EQ(echoed, login);
  EXPECT_TRUE(seen->tls_deadline.has_value());
  EXPECT_TRUE(seen->tls_hello_allowed);
  EXPECT_TRUE(seen->tls_fingerprint_allowed);
  EXPECT_EQ(seen->tls_extensions, NegotiatedExtensions{});
  EXPECT_FALSE(seen->plain.has_value());
}

TEST_F(TlsUpgradeTest, WithoutATlsSessionTheConnectionIsClosedWithACloseNotification) {
  int read_result = 1;
  int read_error = 0;
  const auto reason = drive(context(false), [&](const Client& peer) {
    ask_for_upgrade(peer);
    TlsClient tls;
    ASSERT_TRUE(tls.connect(peer.fd));
    char byte = 0;
    read_result = SSL_read(tls.ssl.get(), &byte, 1);
    read_error = SSL_get_error(tls.ssl.get(), read_result);
  });
  EXPECT_EQ(reason, SessionExitReason::of(Kind::AuthenticationChannelClosed));
  EXPECT_EQ(read_result, 0);
  EXPECT_EQ(read_error, SSL_ERROR_ZERO_RETURN);
}

TEST_F(TlsUpgradeTest, TheCloseOfATlsStreamWaitsForAPeerThatDoesNotAnswerOnlyUpToItsLimit) {
  auto c = context();
  std::chrono::steady_clock::duration took{};
  c.tls_session_entry = [&took](TlsSessionHandOver hand_over, const ConnectionContext&,
                                rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
    const auto start = std::chrono::steady_clock::now();
    co_await shut_down_tls_stream(hand_over.stream, 300ms);
    took = std::chrono::steady_clock::now() - start;
    co_return SessionExitReason::of(Kind::Backpressure);
  };
  int read_result = 1;
  int read_error = 0;
  const auto reason = drive(c, [&](const Client& peer) {
    ask_for_upgrade(peer);
    TlsClient tls;
    ASSERT_TRUE(tls.connect(peer.fd));
    // Answers nothing until the server has given up; the notification is still there to read.
    std::this_thread::sleep_for(600ms);
    char byte = 0;
    read_result = SSL_read(tls.ssl.get(), &byte, 1);
    read_error = SSL_get_error(tls.ssl.get(), read_result);
  });
  EXPECT_EQ(reason, SessionExitReason::of(Kind::Backpressure));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(read_result, 0);
  EXPECT_EQ(read_error, SSL_ERROR_ZERO_RETURN);
}

TEST_F(TlsUpgradeTest, AHandshakeThatFailsOrDoesNotStartInTime) {
  ::testing::internal::CaptureStderr();
  const auto failed = drive(context(), [&](const Client& peer) {
    ask_for_upgrade(peer);
    peer.send(std::string("GET / HTTP/1.0\r\n\r\n"));
    (void)peer.receive(1000);
  });
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed, SessionExitReason::rejected(Framing{}));
  EXPECT_EQ(lines.rfind("KORVANE_OPEN_NAP_TLS_HANDSHAKE_FAILED ip=127.0.0.1 error=", 0), 0u) << lines;
  EXPECT_EQ(lines.back(), '\n');
  EXPECT_FALSE(seen->tls);

  // The hello deadline covers the wait for 9210 and the handshake.
  auto quick = context();
  quick.login_timeout_ms->store(200);
  EXPECT_EQ(drive(quick, [&](const Client& peer) { peer.send(kHello); (void)peer.receive(1000); }),
            SessionExitReason::of(Kind::LoginTimeout));
  EXPECT_EQ(drive(quick,
                  [&](const Client& peer) {
                    peer.send(kHello);
                    (void)peer.receive(kGranted.size());
                    peer.send(frame(9210, ""));
                    (void)peer.receive(1000);
                  }),
            SessionExitReason::of(Kind::LoginTimeout));
  EXPECT_FALSE(seen->tls);
}


// --- The client session over TLS ---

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
  const auto seen_by_client = stall_then_read(kTlsCloseLimit + 1s, reason);
  EXPECT_EQ(reason, SessionExitReason::of(Kind::Shutdown));
  EXPECT_LT(seen_by_client.received.size(), answer.size());
  EXPECT_EQ(seen_by_client.received, answer.substr(0, seen_by_client.received.size()));
  EXPECT_FALSE(seen_by_client.close_notified);
}

}  // namespace
}  // namespace korvane::open_nap_session::tls_upgrade_test

// The in-band TLS upgrade of a client connection over real loopback sockets, with a blocking
// OpenSSL client on a thread of its own: when 9210 is granted, accepted or refused, what reaches
// the plain or the TLS session, and how a handshake that cannot complete ends.
#include "tls_upgrade_fixture.hpp"

namespace korvane::open_nap_session::tls_upgrade_test {
namespace {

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
  std::atomic<bool> given_up{false};
  c.tls_session_entry = [&took, &given_up](TlsSessionHandOver hand_over, const ConnectionContext&,
                                           rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
    const auto start = std::chrono::steady_clock::now();
    co_await shut_down_tls_stream(hand_over.stream, 300ms);
    took = std::chrono::steady_clock::now() - start;
    given_up = true;
    co_return SessionExitReason::of(Kind::Backpressure);
  };
  int read_result = 1;
  int read_error = 0;
  const auto reason = drive(c, [&](const Client& peer) {
    ask_for_upgrade(peer);
    TlsClient tls;
    ASSERT_TRUE(tls.connect(peer.fd));
    // Answers nothing until the server has given up; the notification is still there to read.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!given_up.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(given_up.load());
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

}  // namespace
}  // namespace korvane::open_nap_session::tls_upgrade_test

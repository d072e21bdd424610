// The real binary serving clients: a data root whose listener settings name a loopback port,
// connections on it told apart by their first frame, the in-band TLS upgrade with a real OpenSSL
// client, the meta port, and a stop that ends them.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "clients/loopback_server_test.hpp"
#include "links/persistence/server_link_settings.hpp"

namespace korvane::end_to_end {
namespace client_listener_end_to_end {

using namespace test_helpers;

// What the server sends, until it closes or stays silent for 2 s (a session that never logs in
// lingers before its close).
std::string receive_from(int fd, std::size_t limit = SIZE_MAX) {
  return receive_until_quiet(fd, std::chrono::seconds(2), limit);
}

// Sends the bytes and collects what comes back; none when the connection could not be made.
std::optional<std::string> talk(std::uint16_t port, const std::string& bytes) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  (void)!::write(fd, bytes.data(), bytes.size());
  std::string answer = receive_from(fd);
  ::close(fd);
  return answer;
}

// The in-band upgrade with OpenSSL as the client: the frames exchanged before the handshake, the
// common name of the certificate served, what the session answered over TLS, and whether the
// server closed with a close notification.
struct UpgradeSeen {
  std::string frames;
  std::string common_name;
  std::string answer;
  bool close_notified = false;
};

// Once the handshake is done, `over_tls` talks to the session through the TLS stream.
UpgradeSeen upgrade_to_tls(std::uint16_t port, const std::function<void(SSL*, UpgradeSeen&)>& over_tls) {
  UpgradeSeen seen;
  const int fd = connect_loopback(port);
  if (fd < 0) return seen;
  // No read waits longer than 10 s, so a session that stays silent fails the test instead of
  // hanging it.
  const timeval read_limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  const std::string hello = le_frame(9200, "1 9210");
  (void)!::write(fd, hello.data(), hello.size());
  seen.frames = receive_from(fd, le_frame(9201, "1 9210").size());
  const std::string request = le_frame(9210, "");
  (void)!::write(fd, request.data(), request.size());
  seen.frames += receive_from(fd, 4);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) == 1) {
    char name[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(SSL_get0_peer_certificate(ssl.get())), NID_commonName, name,
                              sizeof name);
    seen.common_name = name;
    over_tls(ssl.get(), seen);
  }
  ::close(fd);
  return seen;
}

// Sends the bytes over TLS and reads until the server closes.
std::function<void(SSL*, UpgradeSeen&)> send_then_read_to_close(std::string bytes) {
  return [bytes = std::move(bytes)](SSL* ssl, UpgradeSeen& seen) {
    (void)SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    char buffer[512];
    int got = 0;
    while ((got = SSL_read(ssl, buffer, sizeof buffer)) > 0) seen.answer.append(buffer, static_cast<std::size_t>(got));
    seen.close_notified = got == 0 && SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN;
  };
}

// The types of the whole frames in `bytes`, in order.
std::vector<std::uint16_t> frame_types(std::string_view bytes) {
  std::vector<std::uint16_t> types;
  while (bytes.size() >= 4) {
    const std::size_t length = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
    if (bytes.size() < 4 + length) break;
    types.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2]) |
                                               (static_cast<std::uint8_t>(bytes[3]) << 8)));
    bytes.remove_prefix(4 + length);
  }
  return types;
}

// Sends the bytes over TLS and reads until a whole frame of `type` has come, the server closes
// or a read waits past its limit.
std::function<void(SSL*, UpgradeSeen&)> send_then_read_until(std::string bytes, std::uint16_t type) {
  return [bytes = std::move(bytes), type](SSL* ssl, UpgradeSeen& seen) {
    (void)SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    char buffer[512];
    while (true) {
      const std::vector<std::uint16_t> types = frame_types(seen.answer);
      if (std::find(types.begin(), types.end(), type) != types.end()) return;
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return;
      seen.answer.append(buffer, static_cast<std::size_t>(got));
    }
  };
}

using ClientListenerEndToEnd = LoopbackServerTest;

TEST_F(ClientListenerEndToEnd, ServeAcceptsClientsOnTheConfiguredPortAndClassifiesTheirFirstFrame) {
  const ReservedPort meta_port_held;
  const std::uint16_t meta_port = meta_port_held.port();
  ASSERT_NO_FATAL_FAILURE(start(
      [](open_nap_settings::OpenNapSettings& settings) {
        // Sessions that never log in end after a second.
        settings.login_timeout = open_nap_settings::LoginTimeout{1, 0};
      },
      [meta_port](const db::MainDatabase& database) {
        // The meta ports are open only while redirection is on.
        server_link_persistence::ServerLinkSettings links;
        links.redirect_enabled = true;
        links.meta_ports = {meta_port};
        ASSERT_TRUE(server_link_persistence::store_server_link_settings(database, links, nullptr).has_value());
      }));
  // An extension hello is answered before any session exists, granting the TLS upgrade; a frame
  // other than 9210 then goes to the plain session, which closes a login without command
  // execution.
  const auto hello = talk(port, le_frame(9200, "1 9204 9203 9274 9230 9210") + le_frame(2, "nick pass 0"));
  ASSERT_TRUE(hello.has_value()) << "nothing listens on the configured port";
  EXPECT_EQ(*hello, le_frame(9201, "1 9204 9203 9274 9230 9210"));
  // The upgrade: 9211, then a TLS handshake serving the self-signed certificate, and the session
  // over TLS answers as over plain TCP: a resume request answered, then the login time-out, which
  // ends the session with a close notification.
  const UpgradeSeen upgraded = upgrade_to_tls(port, send_then_read_to_close(le_frame(215, "")));
  EXPECT_EQ(upgraded.frames, le_frame(9201, "1 9210") + le_frame(9211, ""));
  EXPECT_EQ(upgraded.common_name, "Korvane Server");
  EXPECT_EQ(upgraded.answer, le_frame(217, ""));
  EXPECT_TRUE(upgraded.close_notified);
  EXPECT_EQ(talk(port, le_frame(215, "")), le_frame(217, ""));
  // The meta port points to this server: its name does not resolve, so the loopback address.
  EXPECT_EQ(talk(meta_port, ""), "127.0.0.1:" + std::to_string(port) + "\r");
  // An upgrade request without a hello is dropped by the session; a login of a name without an
  // account on this members-only server is refused with a login error (message 0); a link
  // preface and a link hello (no link service) are closed without a reply.
  EXPECT_EQ(talk(port, le_frame(9210, "")), "");
  const auto refused = talk(port, le_frame(2, "nick pass 6699 \"client 1\" 3"));
  ASSERT_TRUE(refused.has_value());
  ASSERT_GE(refused->size(), 4u);
  EXPECT_EQ(refused->substr(2, 2), std::string("\0\0", 2));
  EXPECT_EQ(talk(port, std::string("\x00\x02\x03\x98", 4) + "00"), "");
  EXPECT_EQ(talk(port, le_frame(8000, "hello")), "");

  const ProcessResult served = server->finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0);
  // The start-up lines of absent subsystems may come first, among them the self-signed
  // certificate made for this data root; the listeners add none, the session the line of the
  // frame it dropped.
  EXPECT_NE(served.err.find(kReadyBanner), std::string::npos) << served.err;
  EXPECT_NE(served.err.find("KORVANE_UNKNOWN_FRAME_DROPPED user=- ip=127.0.0.1 message_type=9210\n"), std::string::npos)
      << served.err;
  EXPECT_NE(served.err.find("KORVANE_OPEN_NAP_TLS_SELF_SIGNED_CREATED reason=missing fingerprint="), std::string::npos)
      << served.err;
  EXPECT_EQ(served.err.find("LISTENER"), std::string::npos) << served.err;
  EXPECT_EQ(talk(port, le_frame(2, "x")), std::nullopt);
}

// A client that upgrades to TLS logs in over it: the login is answered with message 3 and the
// welcome frames, as over plain TCP.
TEST_F(ClientListenerEndToEnd, ALoginCompletesOverTls) {
  ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users));
  const UpgradeSeen upgraded =
      upgrade_to_tls(port, send_then_read_until(le_frame(2, "tlsuser secret 6699 \"client 1\" 3"), 3));
  EXPECT_EQ(upgraded.frames, le_frame(9201, "1 9210") + le_frame(9211, ""));
  const std::vector<std::uint16_t> types = frame_types(upgraded.answer);
  ASSERT_FALSE(types.empty()) << "no answer over TLS";
  EXPECT_EQ(types.front(), 3);
  EXPECT_EQ(upgraded.answer.substr(0, 4 + 16), le_frame(3, "anon@e2e.example"));
  stop();
}

}  // namespace client_listener_end_to_end
}  // namespace korvane::end_to_end

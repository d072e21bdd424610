// The serving state: the mode from the restore-pending and enabled flags and the installed set,
// the lifecycle's queries, and real TLS handshakes against an installed set's configuration
// (certificate by server name, the chain sent whole, ALPN "http/1.1" only, no old protocol, a
// handshake refused without a live entry, and a replaced set leaving started connections alone).

#include "admin/listener/https/admin_https_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "admin/listener/https/admin_tls_config.hpp"
#include "data_roots/test_certificates.hpp"

namespace korvane::admin_https {
namespace {

using test_helpers::TestCertificateAuthority;
using test_helpers::TestKeyPair;

struct ClientHello {
  std::optional<std::string> server_name;
  std::string alpn;  // in the wire form: length-prefixed names
  int max_version = TLS1_3_VERSION;
};

struct HandshakeResult {
  bool done = false;
  std::string leaf_fingerprint;
  std::string alpn;
  int peer_certificates = 0;
};

// A server connection made from `context` now, driven to its handshake later.
struct ServerSide {
  explicit ServerSide(SSL_CTX* context) : ssl(SSL_new(context)) {}
  ~ServerSide() { SSL_free(ssl); }
  ServerSide(const ServerSide&) = delete;
  ServerSide& operator=(const ServerSide&) = delete;
  SSL* ssl;
};

// One handshake between a client and `server` over an in-memory pair of connected BIOs.
HandshakeResult handshake(ServerSide& server, const ClientHello& hello) {
  SSL_CTX* client_context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(client_context, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_max_proto_version(client_context, hello.max_version);
  SSL_CTX_set_min_proto_version(client_context, TLS1_VERSION);
  SSL_CTX_set_security_level(client_context, 0);
  SSL* client = SSL_new(client_context);
  if (hello.server_name) SSL_set_tlsext_host_name(client, hello.server_name->c_str());
  if (!hello.alpn.empty()) {
    SSL_set_alpn_protos(client, reinterpret_cast<const unsigned char*>(hello.alpn.data()),
                        static_cast<unsigned>(hello.alpn.size()));
  }
  BIO* client_bio = nullptr;
  BIO* server_bio = nullptr;
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(server.ssl, server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server.ssl);
  HandshakeResult result;
  bool client_done = false;
  bool server_done = false;
  for (int round = 0; round < 50 && !(client_done && server_done); ++round) {
    if (!client_done) {
      const int rc = SSL_do_handshake(client);
      if (rc == 1) {
        client_done = true;
      } else if (const int e = SSL_get_error(client, rc); e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        break;
      }
    }
    if (!server_done) {
      const int rc = SSL_do_handshake(server.ssl);
      if (rc == 1) {
        server_done = true;
      } else if (const int e = SSL_get_error(server.ssl, rc); e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        break;
      }
    }
  }
  result.done = client_done && server_done;
  if (result.done) {
    if (X509* leaf = SSL_get1_peer_certificate(client)) {
      result.leaf_fingerprint = test_helpers::certificate_fingerprint(leaf);
      X509_free(leaf);
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(client, &protocol, &length);
    result.alpn.assign(reinterpret_cast<const char*>(protocol), length);
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client)) result.peer_certificates = sk_X509_num(chain);
  }
  ERR_clear_error();
  SSL_free(client);
  SSL_CTX_free(client_context);
  return result;
}

SSL_CTX* context_of(const InstalledCertificateSet& set) { return set.tls_config->context.native_handle(); }

class AdminHttpsStateTest : public ::testing::Test {
 protected:
  HostCertificate prepared(const std::string& host, std::int64_t not_after, std::int64_t checked_at) {
    const TestKeyPair pair = ca_.issue("DNS:" + host, checked_at - 60, not_after);
    auto certificate = build_certified_key(pair.chain_pem, pair.key_pem, host, checked_at);
    EXPECT_TRUE(certificate.has_value());
    return {host, std::move(*certificate)};
  }
  HostCertificate live(const std::string& host) { return prepared(host, now_ + 3600, now_); }
  // Valid when it was checked, ended a few seconds ago.
  HostCertificate ended(const std::string& host) { return prepared(host, now_ - 5, now_ - 100); }

  const std::int64_t now_ = std::time(nullptr);
  TestCertificateAuthority ca_;
};

TEST_F(AdminHttpsStateTest, ModeFollowsTheFlagsAndTheInstalledSet) {
  const std::vector<HostCertificate> one_live{live("a.test.example")};
  const std::vector<HostCertificate> all_ended{ended("a.test.example"), ended("b.test.example")};
  const std::vector<HostCertificate> one_of_two{ended("a.test.example"), live("b.test.example")};
  struct Case {
    std::string what;
    bool restore_pending;
    bool enabled;
    const std::vector<HostCertificate>* certificates;  // null: nothing installed
    ServingMode mode;
  };
  const std::vector<HostCertificate> none;
  const std::vector<Case> cases = {
      {"enabled with a live certificate", false, true, &one_live, ServingMode::Https},
      {"enabled, one of two live", false, true, &one_of_two, ServingMode::Https},
      {"enabled, every certificate ended", false, true, &all_ended, ServingMode::Refused},
      {"enabled, nothing installed", false, true, nullptr, ServingMode::Refused},
      {"enabled, an empty list installed", false, true, &none, ServingMode::Refused},
      {"off with a live certificate", false, false, &one_live, ServingMode::Off},
      {"off, nothing installed", false, false, nullptr, ServingMode::Off},
      {"restore pending while enabled", true, true, &one_live, ServingMode::Refused},
      {"restore pending while off", true, false, &one_live, ServingMode::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdminHttpsState state;
    state.set_restore_pending(c.restore_pending);
    state.set_enabled(c.enabled);
    if (c.certificates) install_certificate_set(state, *c.certificates, "a.test.example");
    EXPECT_EQ(serving_mode(state, now_), c.mode);
    EXPECT_EQ(serving_mode_of(state.snapshot(), now_), c.mode);
  }
  EXPECT_EQ(to_string(ServingMode::Off), "off");
  EXPECT_EQ(to_string(ServingMode::Https), "https");
  EXPECT_EQ(to_string(ServingMode::Refused), "refused");
}

TEST_F(AdminHttpsStateTest, LifecycleQueriesSeeTheInstalledHostsInOrder) {
  AdminHttpsState state;
  EXPECT_EQ(installed_hosts(state), std::nullopt);
  EXPECT_EQ(served_fingerprint(state, "a.test.example"), std::nullopt);
  const std::vector<HostCertificate> set{live("b.test.example"), ended("a.test.example"), live("b.test.example")};
  install_certificate_set(state, set, "a.test.example");
  const InstalledHosts expected{{{"b.test.example", set[0].certificate.fingerprint},
                                 {"a.test.example", set[1].certificate.fingerprint},
                                 {"b.test.example", set[2].certificate.fingerprint}},
                                "a.test.example"};
  EXPECT_EQ(installed_hosts(state), expected);
  EXPECT_EQ(served_fingerprint(state, "a.test.example"), set[1].certificate.fingerprint);  // ended, still served
  EXPECT_EQ(served_fingerprint(state, "b.test.example"), set[0].certificate.fingerprint);  // the first wins
  EXPECT_EQ(served_fingerprint(state, "B.test.example"), std::nullopt);                   // byte for byte
  install_certificate_set(state, {}, "a.test.example");
  EXPECT_EQ(installed_hosts(state), std::nullopt);
  EXPECT_EQ(served_fingerprint(state, "a.test.example"), std::nullopt);
}

TEST_F(AdminHttpsStateTest, HandshakesServeTheChosenCertificateWithHttp11Only) {
  const HostCertificate admin = live("admin.test.example");
  const HostCertificate other = live("other.test.example");
  const auto set = build_certificate_set({other, admin}, "admin.test.example");
  ASSERT_NE(set, nullptr);
  const std::string http11("\x08http/1.1", 9);
  const std::string h2("\x02h2", 3);
  struct Case {
    std::string what;
    ClientHello hello;
    bool done;
    std::string fingerprint;
    std::string alpn;
  };
  const std::vector<Case> cases = {
      {"server name", {"other.test.example", http11}, true, other.certificate.fingerprint, "http/1.1"},
      {"server name in another letter case", {"ADMIN.Test.Example", http11}, true, admin.certificate.fingerprint,
       "http/1.1"},
      {"no server name: the primary", {std::nullopt, http11}, true, admin.certificate.fingerprint, "http/1.1"},
      {"an unknown server name: the primary", {"x.test.example", http11}, true, admin.certificate.fingerprint,
       "http/1.1"},
      {"h2 and http/1.1 offered", {"admin.test.example", h2 + http11}, true, admin.certificate.fingerprint,
       "http/1.1"},
      {"no ALPN offered", {"admin.test.example", ""}, true, admin.certificate.fingerprint, ""},
      {"only h2 offered", {"admin.test.example", h2}, false, "", ""},
      {"TLS 1.2", {"admin.test.example", http11, TLS1_2_VERSION}, true, admin.certificate.fingerprint, "http/1.1"},
      {"TLS 1.1", {"admin.test.example", http11, TLS1_1_VERSION}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSide server(context_of(*set));
    const HandshakeResult result = handshake(server, c.hello);
    EXPECT_EQ(result.done, c.done);
    EXPECT_EQ(result.leaf_fingerprint, c.fingerprint);
    EXPECT_EQ(result.alpn, c.alpn);
    if (c.done) {
      EXPECT_EQ(result.peer_certificates, 2);  // the leaf and the CA
    }
  }
}

TEST_F(AdminHttpsStateTest, AHandshakeWithoutALiveEntryIsRefused) {
  const HostCertificate fresh = live("b.test.example");
  const auto primary_ended = build_certificate_set({ended("a.test.example"), fresh}, "a.test.example");
  ASSERT_NE(primary_ended, nullptr);
  ServerSide first(context_of(*primary_ended));
  EXPECT_EQ(handshake(first, {std::nullopt}).leaf_fingerprint, fresh.certificate.fingerprint);

  const auto all_ended = build_certificate_set({ended("a.test.example"), ended("b.test.example")}, "a.test.example");
  ASSERT_NE(all_ended, nullptr);
  ServerSide second(context_of(*all_ended));
  EXPECT_FALSE(handshake(second, {"a.test.example"}).done);
}

TEST_F(AdminHttpsStateTest, AStartedConnectionKeepsTheSetItWasAcceptedWith) {
  AdminHttpsState state;
  state.set_enabled(true);
  const HostCertificate old_certificate = live("admin.test.example");
  install_certificate_set(state, {old_certificate}, "admin.test.example");
  const auto accepted_with = state.snapshot().installed;
  ServerSide started(context_of(*accepted_with));

  const HostCertificate renewed = live("admin.test.example");
  install_certificate_set(state, {renewed}, "admin.test.example");
  EXPECT_EQ(handshake(started, {"admin.test.example"}).leaf_fingerprint, old_certificate.certificate.fingerprint);
  ServerSide next(context_of(*state.snapshot().installed));
  EXPECT_EQ(handshake(next, {"admin.test.example"}).leaf_fingerprint, renewed.certificate.fingerprint);
}

}  // namespace
}  // namespace korvane::admin_https

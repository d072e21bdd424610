// The admin console over HTTPS on the real binary, inside a network namespace of its own with a
// dummy (or veth) interface at 10.200.0.1, so that a connection from that address is one from outside;
// nothing leaves the namespace. The local HTTPS fake of the Dynvale service lists the server's
// host and hands out a chain its test CA signed. From loopback the console switches HTTPS on,
// which runs one check that fetches and installs the certificate; a TLS client from 10.200.0.1
// sees that leaf for its server name with ALPN http/1.1, loopback stays plain HTTP, a second
// check within a minute is too soon, and once the stored leaf has expired an outside
// connection is closed without a reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "binary/isolated_network.hpp"
#include "fakes/local_web_fake.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/outgoing_http/outgoing_http.hpp"
#include "data_roots/test_certificates.hpp"

namespace korvane::end_to_end {
namespace admin_https_end_to_end {

using namespace test_helpers;

constexpr const char* kOutside = "10.200.0.1";
constexpr const char* kHost = "admin.test.example";
constexpr std::uint16_t kConsolePort = 38080;  // the console's default port, in the test's own namespace
// A dummy interface, or where the kernel has no dummy driver one end of a veth pair.
constexpr const char* kOutsideInterface =
    "{ ip link add ext0 type dummy 2>/dev/null || { ip link add ext0 type veth peer name ext1 && ip link set ext1 up; }; } "
    "&& ip addr add 10.200.0.1/24 dev ext0 && ip link set ext0 up";
constexpr const char* kJson = "Content-Type: application/json";
constexpr const char* kOrigin = "Origin: http://127.0.0.1:38080";

// What a TLS client from outside saw.
struct TlsView {
  bool connected = false;
  bool handshake = false;
  std::string leaf_fingerprint;
  std::string alpn;
};

int connect_to(const char* ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TlsView tls_from_outside(const char* server_name) {
  TlsView view;
  const int fd = connect_to(kOutside, kConsolePort);
  if (fd < 0) return view;
  view.connected = true;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, fd);
  SSL_set_tlsext_host_name(tls, server_name);
  static const unsigned char kAlpn[] = "\x02h2\x08http/1.1";
  SSL_set_alpn_protos(tls, kAlpn, sizeof kAlpn - 1);
  if (SSL_connect(tls) == 1) {
    view.handshake = true;
    if (X509* leaf = SSL_get1_peer_certificate(tls)) {
      view.leaf_fingerprint = certificate_fingerprint(leaf);
      X509_free(leaf);
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(tls, &protocol, &length);
    view.alpn.assign(reinterpret_cast<const char*>(protocol), length);
  }
  SSL_free(tls);
  SSL_CTX_free(context);
  ::close(fd);
  return view;
}

// Whether a plain connection from outside is closed by the server before any byte.
// Closed at once, without a byte: refused. A connection that TLS would serve is held until the
// client's first record is due (3 s), so only a close within a second counts.
bool closed_without_reply_from_outside() {
  const int fd = connect_to(kOutside, kConsolePort);
  if (fd < 0) return false;
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  ::close(fd);
  return got == 0;
}

std::string fingerprint_of_leaf(const TestKeyPair& pair) {
  BIO* bio = BIO_new_mem_buf(pair.leaf_pem.data(), static_cast<int>(pair.leaf_pem.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string print = certificate_fingerprint(leaf);
  X509_free(leaf);
  return print;
}

// The Dynvale service as the certificate runs see it: the host listed as issued with the current
// leaf's fingerprint, and that leaf's chain on a fetch.
class CertificateService {
 public:
  explicit CertificateService(TestKeyPair issued) : issued_(std::move(issued)) {}
  std::string answer(const std::string& request) {
    std::lock_guard lock(mutex_);
    if (request.starts_with("GET /api/v1/hosts ")) {
      boost::json::object certificate{{"status", "issued"}, {"fingerprint", fingerprint_of_leaf(issued_)}};
      boost::json::array hosts{boost::json::object{{"fqdn", kHost}, {"certificate", certificate}}};
      return web_reply(200, boost::json::serialize(boost::json::object{{"hosts", hosts}}));
    }
    if (request.starts_with(std::string("GET /api/v1/hosts/") + kHost + "/certificate ")) {
      boost::json::object body{{"status", "issued"},
                               {"certificate", issued_.chain_pem},
                               {"private_key", issued_.key_pem},
                               {"error", nullptr}};
      return web_reply(200, boost::json::serialize(body));
    }
    return web_reply(404, R"({"error":"unknown"})");
  }

 private:
  std::mutex mutex_;
  TestKeyPair issued_;
};

class AdminHttpsEndToEnd : public LoopbackServerTest {
 protected:
  void TearDown() override {
    ::unsetenv("KORVANE_DYNVALE_API_BASE");
    ::unsetenv("KORVANE_OUTGOING_CA_FILE");
  }

  // A data root whose Dynvale link has an account and the one host, primary.
  void prepare_linked() {
    prepare({}, [](const db::MainDatabase& database) {
      const dynvale_account::DynvaleLink link(
          database,
          std::make_shared<dynvale_client::HttpsDynvaleTransport>(std::make_shared<outgoing_http::CurlHttpSender>(),
                                                                  std::cerr),
          dynvale_client::DynvaleEndpoints{"https://127.0.0.1", "https://[::1]"});
      const auto lock = link.lock_state();
      auto state = dynvale_account::load_link_state(link).value();
      dynvale_account::set_link_account(state, "owner@example.com",
                                        dynvale_account::seal_secret_text(link, "s3cret-pw").value());
      state.hosts.push_back({kHost, std::nullopt, std::nullopt});
      state.primary = kHost;
      ASSERT_TRUE(dynvale_account::store_link_state(link, state));
    });
  }

  static HttpAnswer local(std::string_view method, std::string_view target, std::vector<std::string> headers = {},
                          std::string_view body = {}) {
    headers.push_back(kJson);
    headers.push_back(kOrigin);
    return http_request_at("127.0.0.1", kConsolePort, method, target, headers, body);
  }

  static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::usleep(100'000);
    }
    return true;
  }
};

TEST_F(AdminHttpsEndToEnd, ACheckInstallsTheServicesCertificateForOutsidePeersOnly) {
  IsolatedNetwork network(kOutsideInterface);
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  ScratchDir certificates;
  TestCertificateAuthority ca;
  // Valid long enough for the steps before it is let expire while stored.
  const std::int64_t now = std::time(nullptr);
  const std::int64_t expires = now + 25;
  const TestKeyPair leaf = ca.issue(std::string("DNS:") + kHost, now - 60, expires);
  CertificateService service(leaf);
  LocalWebFake fake([&service](const std::string& request) { return service.answer(request); },
                    certificates / "ca.pem");
  ::setenv("KORVANE_DYNVALE_API_BASE", fake.base_url().c_str(), 1);
  ::setenv("KORVANE_OUTGOING_CA_FILE", (certificates / "ca.pem").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(prepare_linked());
  server.emplace(std::vector<std::string>{"serve", "--data-root", root.native()});
  ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
  ASSERT_TRUE(eventually([] { return local("GET", "/api/v1/ready").status != 0; }, std::chrono::seconds(10)));

  // Open to the internet with a password; the console rebinds to every address.
  const HttpAnswer external =
      local("PUT", "/api/v1/admin/settings/admin-access", {},
            R"({"exposure":"external","passwordEnabled":true,"username":"Admin","password":"right"})");
  ASSERT_EQ(external.status, 200) << external.body;
  ASSERT_TRUE(eventually([] { return connect_to(kOutside, kConsolePort) >= 0; }, std::chrono::seconds(10)));
  const HttpAnswer signed_in = local("POST", "/api/v1/auth/login", {}, R"({"username":"Admin","password":"right"})");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const auto set_cookie = signed_in.header("set-cookie");
  ASSERT_TRUE(set_cookie);
  const std::string cookie = "Cookie: " + set_cookie->substr(0, set_cookie->find(';'));
  const auto token_at = signed_in.body.find("\"csrfToken\":\"");
  ASSERT_NE(token_at, std::string::npos);
  const std::string csrf = "x-korvane-csrf: " + signed_in.body.substr(token_at + 13, 64);

  // Switching on runs one check: the certificate is fetched and installed.
  const HttpAnswer on = local("PUT", "/api/v1/admin/admin-https", {cookie, csrf}, R"({"enabled":true})");
  ASSERT_EQ(on.status, 200) << on.body << server->err_text();
  EXPECT_NE(on.body.find(R"("linked":true,"fqdn":"admin.test.example","enabled":true,"serving":"https")"),
            std::string::npos)
      << on.body;
  EXPECT_NE(on.body.find(R"("lastResult":{"code":"received")"), std::string::npos) << on.body;
  EXPECT_TRUE(server->wait_for_err("KORVANE_ADMIN_HTTPS host=admin.test.example result=received\n",
                                   std::chrono::seconds(10)))
      << server->err_text();

  // Outside, by server name in another letter case: the installed leaf, ALPN http/1.1.
  const TlsView seen = tls_from_outside("Admin.Test.Example");
  ASSERT_TRUE(seen.handshake) << server->err_text();
  EXPECT_EQ(seen.alpn, "http/1.1");
  EXPECT_EQ(seen.leaf_fingerprint, fingerprint_of_leaf(leaf));  // the fingerprint the service lists
  // Loopback stays plain HTTP.
  EXPECT_EQ(local("GET", "/api/v1/auth/session", {cookie}).status, 200);
  // A second manual check within the minute.
  const HttpAnswer again = local("POST", "/api/v1/admin/admin-https/check", {cookie, csrf});
  EXPECT_EQ(again.status, 429) << again.body;
  EXPECT_TRUE(again.body.starts_with(R"({"error":"admin_https_too_soon","retryAfter":)")) << again.body;

  // Once the stored leaf has expired, an outside connection is closed without a reply, while
  // loopback is still served.
  ASSERT_TRUE(eventually(closed_without_reply_from_outside, std::chrono::seconds(60))) << server->err_text();
  EXPECT_GE(std::time(nullptr), expires);
  EXPECT_FALSE(tls_from_outside(kHost).handshake);
  EXPECT_EQ(local("GET", "/api/v1/auth/session", {cookie}).status, 200);
  stop();
}

}  // namespace admin_https_end_to_end
}  // namespace korvane::end_to_end

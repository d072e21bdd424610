// The outward settings and reports over the real binary: the families' round trips through the
// revision layer, the client TLS certificate status against what `openssl s_client` receives on
// the client port (through a relay that makes the in-band upgrade), the update check against a
// local HTTPS fake, the local-to-global address a whois shows, and the port verification.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "binary/scoped_environment.hpp"
#include "clients/admin_settings_http.hpp"
#include "fakes/local_web_fake.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::end_to_end {
namespace outward_settings_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

std::string le_frame(std::uint16_t type, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  frame.push_back(static_cast<char>(payload.size() >> 8));
  frame.push_back(static_cast<char>(type & 0xFF));
  frame.push_back(static_cast<char>(type >> 8));
  frame += payload;
  return frame;
}

bool read_exactly(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One connection at a time on a loopback port of its own: it connects to the server's client
// port, asks for the TLS upgrade (hello 9200, upgrade 9210, and their answers), and from then on
// passes the bytes both ways, so that a plain TLS client such as `openssl s_client` can talk to
// the server's handshake.
class UpgradeRelay {
 public:
  explicit UpgradeRelay(std::uint16_t server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~UpgradeRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = connect_loopback(server_port_);
      if (server >= 0 && upgrade(server)) pass_through(client, server);
      if (server >= 0) ::close(server);
      ::close(client);
    }
  }
  static bool upgrade(int server) {
    const std::string hello = le_frame(9200, "1 9210");
    const std::string request = le_frame(9210, "");
    return ::write(server, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size()) &&
           read_exactly(server, le_frame(9201, "1 9210").size()) &&
           ::write(server, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
           read_exactly(server, le_frame(9211, "").size());
  }
  void pass_through(int client, int server) {
    char buffer[16384];
    while (!stop_) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(ends, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (::write(i == 0 ? server : client, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  std::uint16_t server_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

class OutwardSettingsEndToEnd : public LoopbackServerTest {
 protected:
  void TearDown() override { ::unsetenv("KORVANE_OUTGOING_CA_FILE"); }
  HttpAnswer get(std::string_view path) { return http_request(admin_port, "GET", path); }
  HttpAnswer post(std::string_view path, std::string_view body = {}) {
    return http_request(admin_port, "POST", path,
                        {"Origin: http://127.0.0.1:" + std::to_string(admin_port), "Content-Type: application/json"},
                        body);
  }
  // A PUT of the family at its current family revision.
  HttpAnswer put_family(std::string_view family, std::string_view body) {
    const HttpAnswer current = get_settings_family(admin_port, family);
    return put_settings_family(admin_port, family, revision_in_body(current.body), body);
  }
  // The body of the first answer of `path` that contains `part`, within the limit.
  std::string eventually(std::string_view path, std::string_view part, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string body;
    while (std::chrono::steady_clock::now() < deadline) {
      body = get(path).body;
      if (body.find(part) != std::string::npos) return body;
      ::usleep(250'000);
    }
    return body;
  }
};

TEST_F(OutwardSettingsEndToEnd, FamiliesRoundTripThroughTheRevisionLayer) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  // The layer shows each family with its keys sorted.
  const struct {
    std::string_view family;
    std::string_view body;
    std::string_view saved;
  } cases[] = {
      {"extended-report", R"({"enabled":false,"port":1229,"hideSmallOrHub":false,"trueStats":true})",
       R"("hideSmallOrHub":false,"port":1229,)"},
      {"update-check", R"({"enabled":false,"endpoint":"  https://u.example/check  "})",
       R"("enabled":false,"endpoint":"https://u.example/check","revision")"},
      {"upnp", R"({"enabled":false,"note":"kept off"})", R"({"enabled":false,"revision")"},
      {"startup-browser", R"({"enabled":true})", R"({"enabled":true,"revision")"},
      {"leech-history", R"({"enabled":true})", R"({"enabled":true,"revision")"},
      {"local2global", R"({"moderatorOnly":true,"externalAddress":"198.51.100.7"})",
       R"("externalAddress":"198.51.100.7","moderatorOnly":true,)"},
      {"server-name", R"({"serverName":" nap.example.org ","displayName":"Korvane Hub"})",
       R"({"displayName":"Korvane_Hub","revision":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const HttpAnswer saved = put_family(c.family, c.body);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_NE(saved.body.find(c.saved), std::string::npos) << saved.body;
    EXPECT_EQ(get_settings_family(admin_port, c.family).body, saved.body);
  }
  // Refusals change nothing.
  const std::string before = get_settings_family(admin_port, "update-check").body;
  const HttpAnswer http = put_family("update-check", R"({"enabled":true,"endpoint":"http://u.example"})");
  EXPECT_EQ(http.status, 422);
  EXPECT_EQ(http.body, R"({"error":"invalid_update_check_endpoint"})");
  const HttpAnswer zero = put_family("extended-report", R"({"enabled":true,"port":0,"hideSmallOrHub":true,"trueStats":true})");
  EXPECT_EQ(zero.body, R"({"error":"invalid_extended_report_settings"})");
  const HttpAnswer lan = put_family("local2global", R"({"moderatorOnly":false,"externalAddress":"192.168.1.10"})");
  EXPECT_EQ(lan.body, R"({"error":"invalid_local2global_settings"})");
  EXPECT_EQ(get_settings_family(admin_port, "update-check").body, before);
  // Not registered with Dynvale: the port check says nothing of the ports, one row per kept port.
  const HttpAnswer verified = post("/api/v1/admin/port-verification", R"({"ports":[0,8888,8888,7777]})");
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_NE(verified.body.find(R"("results":[{"port":8888,"result":"probe_failed"},{"port":7777,"result":"probe_failed"}]})"),
            std::string::npos)
      << verified.body;
  EXPECT_TRUE(verified.body.starts_with(R"({"service":"https://)")) << verified.body;
  // UPnP off: the run is refused and contacts no gateway.
  const HttpAnswer run = post("/api/v1/admin/settings/upnp/run");
  EXPECT_EQ(run.status, 409);
  EXPECT_EQ(run.body, R"({"error":"upnp_disabled"})");
  stop();
}

TEST_F(OutwardSettingsEndToEnd, TheCertificateFingerprintIsWhatTheClientPortServes) {
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.open_nap_tls_enabled = true;
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer status = get("/api/v1/admin/settings/open-nap-tls/certificate");
  ASSERT_EQ(status.status, 200) << status.body;
  const std::string prefix = R"({"state":"ready","certificate":{"kind":"self_signed","fingerprint":")";
  ASSERT_TRUE(status.body.starts_with(prefix)) << status.body;
  const std::string fingerprint = status.body.substr(prefix.size(), 64);

  UpgradeRelay relay(port);
  ASSERT_NE(relay.port(), 0);
  const std::string served = run_shell("openssl s_client -connect 127.0.0.1:" + std::to_string(relay.port()) +
                                       " </dev/null 2>/dev/null | openssl x509 -outform DER 2>/dev/null | "
                                       "openssl dgst -sha256 -r");
  ASSERT_GE(served.size(), 64u) << served;
  EXPECT_EQ(served.substr(0, 64), fingerprint);

  // Switched off by a save, the status says so at once.
  ASSERT_EQ(put_family("open-nap-tls", R"({"enabled":false})").status, 200);
  EXPECT_EQ(get("/api/v1/admin/settings/open-nap-tls/certificate").body, R"({"state":"disabled","certificate":null})");
  stop();
}

// A local HTTPS stand-in of the update service that offers release 1.2.0, its CA trusted by the
// servers started from then on.
std::unique_ptr<LocalWebFake> update_service(const ScratchDir& certificates) {
  auto service = std::make_unique<LocalWebFake>([](const std::string& request) {
    if (!request.starts_with("GET /api/v1/check?product=korvane-server&version=1.1.6&os=linux&arch=x86_64 ")) {
      return web_reply(404, "");
    }
    return web_reply(200, R"({"latest":{"version":"1.2.0","released":"2027-01-05","url":"https://k.example/1.2.0",)"
                          R"("sha256":"00ff","notes":"<b>faster</b>","extra":[1]}})");
  }, certificates / "ca.pem");
  ::setenv("KORVANE_OUTGOING_CA_FILE", (certificates / "ca.pem").c_str(), 1);
  return service;
}

constexpr std::string_view kReleaseNotice =
    R"({"currentVersion":"1.1.6","available":{"version":"1.2.0","released":"2027-01-05",)"
    R"("url":"https://k.example/1.2.0","sha256":"00ff","notes":"<b>faster</b>"}})";

// The saved endpoint is asked, not the closed loopback port that stands in for the build's own
// endpoint in every test server.
TEST_F(OutwardSettingsEndToEnd, TheUpdateCheckReportsTheReleaseOfTheService) {
  ScratchDir certificates;
  const auto service = update_service(certificates);
  ASSERT_NE(service->port(), 0);
  ASSERT_NO_FATAL_FAILURE(prepare([&](open_nap_settings::OpenNapSettings& settings) {
    settings.update_check_enabled = true;
    settings.update_check_endpoint = service->base_url() + "/api/v1/check";
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_EQ(get("/api/v1/admin/update-notice").body, R"({"currentVersion":"1.1.6","available":null})");
  // The first check comes 30 seconds after the start.
  EXPECT_EQ(eventually("/api/v1/admin/update-notice", "1.2.0", 60s), kReleaseNotice) << server->err_text();
  EXPECT_EQ(service->requests().size(), 1u);
  stop();
}

// A data root that keeps the build's own endpoint asks the one KORVANE_UPDATE_CHECK_ENDPOINT names
// instead, as every test server does with a closed loopback port.
TEST_F(OutwardSettingsEndToEnd, TheBuildsUpdateEndpointGivesWayToTheOneTheEnvironmentNames) {
  ScratchDir certificates;
  const auto service = update_service(certificates);
  ASSERT_NE(service->port(), 0);
  const ScopedEnvironment stand_in("KORVANE_UPDATE_CHECK_ENDPOINT", service->base_url() + "/api/v1/check");
  ASSERT_NO_FATAL_FAILURE(prepare([&](open_nap_settings::OpenNapSettings& settings) {
    settings.update_check_enabled = true;
    ASSERT_EQ(settings.update_check_endpoint, open_nap_settings::kDefaultUpdateCheckEndpoint);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_EQ(eventually("/api/v1/admin/update-notice", "1.2.0", 60s), kReleaseNotice) << server->err_text();
  EXPECT_EQ(service->requests().size(), 1u);
  stop();
}

TEST_F(OutwardSettingsEndToEnd, ALocalClientIsShownWithTheSavedPublicAddress) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "watcher", "watcher-secret", 2);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer saved = put_family("local2global", R"({"moderatorOnly":false,"externalAddress":"198.51.100.7"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto local = log_in("roamer");
  auto watcher = log_in("watcher", "watcher-secret");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(watcher->send(603, "roamer"));
  const auto answer = watcher->frames_until(604, 10s);
  ASSERT_TRUE(answer) << server->err_text();
  const std::string& whois = answer->back().payload;
  EXPECT_NE(whois.find(" 198.51.100.7 "), std::string::npos) << whois;
  EXPECT_EQ(whois.find("127.0.0.1"), std::string::npos) << whois;
  stop();
}

// A stored Dynvale account ties the server name to its hosts: a name the account does not hold
// is refused, and a held host other than the primary one becomes the primary host.
TEST_F(OutwardSettingsEndToEnd, StoredDynvaleAccountTiesTheServerNameToItsHosts) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    auto writer = database.writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(db::upsert_settings_section_json(
        *writer, "dynvale",
        R"({"account":{"email":"owner@example.net","password":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},)"
        R"("hosts":[{"fqdn":"a.example.net"},{"fqdn":"b.example.net"}],"primary":"a.example.net"})",
        "test"));
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer refused = put_family("server-name", R"({"serverName":"other.example.org","displayName":"Hub"})");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_NE(refused.body.find("server_name_linked_to_dynvale"), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("b.example.net"), std::string::npos) << refused.body;

  const HttpAnswer saved = put_family("server-name", R"({"serverName":" B.example.net ","displayName":"Hub"})");
  ASSERT_EQ(saved.status, 200) << saved.body << server->err_text();
  auto connection = db::configure_connection(root / "main.sqlite");
  ASSERT_TRUE(connection);
  const auto stored = db::read_settings_section_json(*connection, "dynvale");
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find(R"("primary":"b.example.net")"), std::string::npos) << **stored;
  stop();
}

}  // namespace outward_settings_end_to_end
}  // namespace korvane::end_to_end

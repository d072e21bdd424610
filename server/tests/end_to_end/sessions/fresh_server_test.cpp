// A fresh server over the real binary: a registered user's session stays open through commands
// of families not built yet, the link speed of 600 comes back, the admin listener answers the
// listener status and readiness routes, and the auxiliary listeners (meta ports, extended
// report) are open exactly when their settings ask for them.

#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/server_link_settings.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/process_sockets.hpp"

namespace korvane::end_to_end {
namespace fresh_server_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kDefaultMetaPort = 8875;

class FreshServerTest : public LoopbackServerTest {
 protected:
  // The data root with one registered account, the report and the redirection as given; then
  // the server with its admin listener on a port of the test's choosing.
  void start_with(bool redirect, bool report) {
    meta_port = meta_port_held.port();
    report_port = report_port_held.port();
    admin_port = admin_port_held.port();
    const std::uint16_t meta = meta_port;
    const std::uint16_t report_on = report_port;
    ASSERT_NO_FATAL_FAILURE(prepare(
        [&](open_nap_settings::OpenNapSettings& settings) {
          // Resolved from /etc/hosts: the meta port's answer needs no outside name service.
          settings.server_fqdn = "localhost";
          settings.reconnect_cooldown_enabled = false;
          settings.extended_report_enabled = report;
          settings.extended_report_port = report_on;
        },
        [&](const db::MainDatabase& database) {
          store_account(database, "alice", "alice-secret", 1);
          server_link_persistence::ServerLinkSettings links;
          links.redirect_enabled = redirect;
          links.meta_ports = {meta};
          auto stored = server_link_persistence::store_server_link_settings(database, links, nullptr);
          ASSERT_TRUE(stored.has_value());
        }));
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                            "127.0.0.1:" + std::to_string(admin_port)});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
    // The admin server starts right after the banner; once it answers, start-up is over.
    ASSERT_FALSE(http_get(admin_port, "/api/v1/ready").empty()) << server->err_text();
  }

  ReservedPort meta_port_held;
  ReservedPort report_port_held;
  std::uint16_t meta_port = 0;
  std::uint16_t report_port = 0;
};

TEST_F(FreshServerTest, ASessionStaysOpenThroughUnbuiltKindsAndTheAdminRoutesAnswer) {
  ASSERT_NO_FATAL_FAILURE(start_with(false, false));
  auto client = log_in("alice", "alice-secret");
  ASSERT_FALSE(HasFailure());
  // The full channel list, the channel list, a join, a voice change: whatever each answers (their
  // families may answer nothing yet), the session goes on.
  ASSERT_TRUE(client->send(827, ""));
  ASSERT_TRUE(client->send(617, ""));
  ASSERT_TRUE(client->send(400, "e2e"));
  ASSERT_TRUE(client->send(10211, "e2e bob"));
  ASSERT_TRUE(client->send(600, "alice"));
  const auto speed = next_of_type(*client, 601);
  ASSERT_TRUE(speed) << server->err_text();
  EXPECT_EQ(speed->payload, "alice 3");
  // A 600 without a name is malformed: it gets its notice, and the session still goes on.
  ASSERT_TRUE(client->send(600, ""));
  const auto notice = next_of_type(*client, 404);
  ASSERT_TRUE(notice) << server->err_text();
  ASSERT_TRUE(client->send(600, "nobody"));
  // The not-online text of the server's protocol language, around the name as sent. The channel
  // commands above may answer 404s of their own, after the 601 and in any order with these.
  const auto offline = client->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == 404 && frame.payload.find("nobody") != std::string::npos; },
      std::chrono::seconds(10));
  ASSERT_TRUE(offline) << server->err_text();

  // Redirection off: no meta port, neither the default one nor the configured one; the report
  // is off too. The ports are read from the server process itself.
  const std::set<std::uint16_t> listening = listening_ports_of(server->pid());
  EXPECT_TRUE(listening.contains(port));
  EXPECT_FALSE(listening.contains(kDefaultMetaPort));
  EXPECT_FALSE(listening.contains(meta_port));
  EXPECT_FALSE(listening.contains(report_port));

  const std::string status = http_get(admin_port, "/api/v1/status/open-nap-listeners");
  EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << status;
  const std::string body = http_body(status);
  EXPECT_TRUE(body.starts_with("{\"desiredRevision\":")) << body;
  EXPECT_TRUE(body.ends_with(",\"dataPlaneState\":\"online\",\"endpoints\":[{\"address\":\"127.0.0.1\",\"port\":" +
                             std::to_string(port) + ",\"state\":\"listening\",\"errorId\":null}]}"))
      << body;
  const std::string ready = http_get(admin_port, "/api/v1/ready");
  EXPECT_TRUE(ready.starts_with("HTTP/1.1 200")) << ready;
  EXPECT_EQ(http_body(ready), "{\"ready\":true,\"error_id\":null}");

  // Still the same session after all of it.
  ASSERT_TRUE(client->send(600, "ALICE"));
  const auto again = next_of_type(*client, 601);
  ASSERT_TRUE(again) << server->err_text();
  EXPECT_EQ(again->payload, "alice 3");
  stop();
}

TEST_F(FreshServerTest, TheMetaPortAndTheReportAnswerWhenTheirSettingsAskForThem) {
  ASSERT_NO_FATAL_FAILURE(start_with(true, true));
  const std::string redirect = read_until_closed(meta_port);
  EXPECT_EQ(redirect, "127.0.0.1:" + std::to_string(port) + "\r") << server->err_text();
  const std::string report = read_until_closed(report_port, "ignored");
  // One row, this server's: named by its server name, with its client port.
  EXPECT_TRUE(report.starts_with("1 ")) << report;
  EXPECT_NE(report.find("\r\nlocalhost " + std::to_string(port) + " "), std::string::npos) << report;
  const std::set<std::uint16_t> listening = listening_ports_of(server->pid());
  EXPECT_TRUE(listening.contains(meta_port));
  EXPECT_TRUE(listening.contains(report_port));
  EXPECT_FALSE(listening.contains(kDefaultMetaPort));
  stop();
  EXPECT_EQ(server->err_text().find("KORVANE_META_PORT_DEGRADED"), std::string::npos) << server->err_text();
}

}  // namespace fresh_server_end_to_end
}  // namespace korvane::end_to_end

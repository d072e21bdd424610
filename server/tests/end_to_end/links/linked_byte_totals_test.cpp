// Two real servers on loopback linked to each other and to no client: every byte their
// dashboards count (the figures the metric history is made from) went over the link, in the
// handshake and the state exchange of the dialing and the accepting side alike.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/linked_server_admin.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace linked_byte_totals_end_to_end {

using namespace test_helpers;

constexpr std::string_view kLinked = "KORVANE_SERVER_LINK_DIALECT direction=";

struct LinkedServer {
  std::filesystem::path root;
  ReservedPort client_port;
  ReservedPort admin_port;
  std::optional<ServerProcess> process;
};

class LinkedByteTotalsTest : public ::testing::Test {
 protected:
  // A data root whose one linked server is `peer`; only the dialing side dials, every second.
  void prepare(LinkedServer& server, const char* name, const LinkedServer& peer, bool dials) {
    server.root = scratch / name;
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
        server.root, server.client_port.port(),
        [&](open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = "127.0.0.1"; },
        [&](const db::MainDatabase& database) {
          server_link_persistence::CreateLinkedServerRequest row;
          row.hostname = "127.0.0.1";
          row.port = peer.client_port.port();
          row.password = protocol::SecretBytes("pair-secret");
          row.remote_password = protocol::SecretBytes("pair-secret");
          row.authentication = server_link_persistence::LinkAuthMode::Password;
          row.auto_reconnect = dials;
          row.reconnect_seconds = 1;
          ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, row, true).has_value());
        }));
  }

  void serve(LinkedServer& server) {
    server.process.emplace(std::vector<std::string>{"serve", "--data-root", server.root.native(), "--admin-bind",
                                                    "127.0.0.1:" + std::to_string(server.admin_port.port())});
    ASSERT_TRUE(server.process->wait_for_err(std::string(kReadyBanner))) << server.process->err_text();
  }

  ScratchDir scratch;
  LinkedServer dialer;
  LinkedServer listener;
};

TEST_F(LinkedByteTotalsTest, BothServersCountTheLinksBytes) {
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", listener, true));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", dialer, false));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  for (LinkedServer* server : {&listener, &dialer}) {
    ASSERT_TRUE(server->process->wait_for_err(std::string(kLinked), std::chrono::seconds(60)))
        << server->process->err_text();
  }

  for (LinkedServer* server : {&dialer, &listener}) {
    OpenHttpStream stream(server->admin_port.port(), "/api/v1/realtime/metrics", {});
    // The status the stream opens with may predate the link; the one published after it does not.
    ASSERT_TRUE(stream.wait_for("\"sequence\":1,", std::chrono::seconds(10))) << stream.received();
    EXPECT_GT(last_figure(stream.received(), "receivedBytesSinceStart"), 0) << stream.received();
    EXPECT_GT(last_figure(stream.received(), "transmittedBytesSinceStart"), 0) << stream.received();
    // Each counts the other as its linked server, and shows a link network of the two.
    EXPECT_TRUE(stream.wait_for("\"linkedNetwork\":{\"servers\":2,", std::chrono::seconds(30))) << stream.received();
    EXPECT_EQ(last_figure(stream.received(), "connectedLinks"), 1) << stream.received();
  }

  for (LinkedServer* server : {&dialer, &listener}) {
    const ProcessResult served = server->process->finish_while_signalling(SIGTERM);
    EXPECT_EQ(served.exit_code, 0) << served.err;
  }
}

}  // namespace linked_byte_totals_end_to_end
}  // namespace korvane::end_to_end

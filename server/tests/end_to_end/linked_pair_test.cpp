// Two real servers on loopback, each on its own data root with the other as a linked server:
// the one that dials authenticates with build 19 and registers, the link ends where the state
// exchange would begin, and the dialling side dials again after its reconnect interval. With a
// password the other side does not hold, the dial is refused before anything is reserved.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "links/persistence/linked_server_admin.hpp"
#include "loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace linked_pair_end_to_end {

using namespace test_helpers;

constexpr std::string_view kSyncUnavailable = "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-unavailable\n";
constexpr auto kWait = std::chrono::seconds(60);

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One server of the pair: its data root, its client port (held for the whole test) and, once
// started, its process.
struct PairServer {
  std::filesystem::path root;
  ReservedPort port_held;
  std::optional<ServerProcess> process;
  std::uint16_t port() const { return port_held.port(); }
};

class LinkedPairTest : public ::testing::Test {
 protected:
  // `dialer` holds a row for `listener` with auto-reconnect at one second; `listener` a row for
  // `dialer` without it. The listener checks the dialer's proof against `remote_password`.
  void prepare(PairServer& server, const char* name, const PairServer& peer, bool dials,
               std::string_view remote_password) {
    server.root = scratch / name;
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
        server.root, server.port(),
        [&](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "127.0.0.1";
          settings.display_name = name;
        },
        [&](const db::MainDatabase& database) {
          server_link_persistence::CreateLinkedServerRequest create;
          create.hostname = "127.0.0.1";
          create.port = peer.port();
          create.password = protocol::SecretBytes("pair-secret");
          create.remote_password = protocol::SecretBytes(remote_password);
          create.authentication = server_link_persistence::LinkAuthMode::Password;
          create.auto_reconnect = dials;
          create.reconnect_seconds = dials ? 1 : 30;
          ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value());
        }));
  }

  void serve(PairServer& server) {
    server.process.emplace(
        std::vector<std::string>{"serve", "--data-root", server.root.native(), "--admin-bind", "127.0.0.1:0"});
    ASSERT_TRUE(server.process->wait_for_err(std::string(kReadyBanner))) << server.process->err_text();
  }

  void stop(PairServer& server) {
    const ProcessResult served = server.process->finish_while_signalling(SIGTERM);
    EXPECT_EQ(served.exit_code, 0) << served.err;
  }

  ScratchDir scratch;
  PairServer dialer{.root = {}, .port_held = ReservedPort(), .process = {}};
  PairServer listener{.root = {}, .port_held = ReservedPort(), .process = {}};
};

TEST_F(LinkedPairTest, TheDialerLinksWithBuild19AndDialsAgainAfterItsInterval) {
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", listener, true, "pair-secret"));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", dialer, false, "pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));

  auto& heard = *listener.process;
  ASSERT_TRUE(heard.wait_for_err("KORVANE_SERVER_LINK_DIALECT direction=inbound host=127.0.0.1", kWait))
      << heard.err_text();
  ASSERT_TRUE(heard.wait_for_err(std::string(kSyncUnavailable), kWait)) << heard.err_text();
  ASSERT_TRUE(dialer.process->wait_for_err("KORVANE_SERVER_LINK_DIALECT direction=outbound", kWait))
      << dialer.process->err_text();
  // The link ended without a failure of the peer: the dialer dials again at its interval, and
  // nothing of the first link is left reserved on either side.
  EXPECT_TRUE(heard.wait_for_err_count(std::string(kSyncUnavailable), 2, kWait)) << heard.err_text();
  EXPECT_NE(heard.err_text().find("network_build=19"), std::string::npos) << heard.err_text();

  stop(dialer);
  stop(listener);
}

TEST_F(LinkedPairTest, AWrongPasswordIsRefusedBeforeAnythingIsReserved) {
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", listener, true, "pair-secret"));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", dialer, false, "another-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));

  // Refused after the proof: the dialer is challenged afresh on its next dial, and no link is
  // registered.
  auto& heard = *listener.process;
  ASSERT_TRUE(heard.wait_for_err_count("KORVANE_SERVER_LINK_DIALECT direction=inbound host=127.0.0.1", 2, kWait))
      << heard.err_text();
  stop(dialer);
  stop(listener);
  EXPECT_EQ(occurrences(heard.err_text(), kSyncUnavailable), 0u) << heard.err_text();
}

}  // namespace linked_pair_end_to_end
}  // namespace korvane::end_to_end

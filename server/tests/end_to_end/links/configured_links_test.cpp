// Configured linked servers over the real binary: enabled rows give a link runtime without a
// degraded line, and a row the server cannot read gives one line while clients are still served.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/linked_server_admin.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace configured_links_end_to_end {

using namespace test_helpers;

constexpr std::string_view kLinksDegraded = "KORVANE_SERVER_LINKS_DEGRADED";
constexpr std::string_view kSettingsUnavailable =
    "KORVANE_SERVER_LINKS_DEGRADED error_id=linked-server-settings-unavailable\n";

void add_linked_server(const db::MainDatabase& database, std::string host, std::uint16_t port) {
  server_link_persistence::CreateLinkedServerRequest create;
  create.hostname = std::move(host);
  create.port = port;
  create.password = protocol::SecretBytes("link-secret");
  create.remote_password = protocol::SecretBytes("remote-secret");
  create.reconnect_seconds = 30;
  ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value());
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class ConfiguredLinksTest : public LoopbackServerTest {
 protected:
  void start_with_links(bool damage_one_row) {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "localhost";
        },
        [&](const db::MainDatabase& database) {
          add_linked_server(database, "peer-one.example", 8888);
          add_linked_server(database, "peer-two.example", 7777);
          if (!damage_one_row) return;
          auto writer = database.writer();
          ASSERT_TRUE(writer);
          ASSERT_TRUE(db::execute_statement(*writer, "UPDATE linked_servers SET password_ciphertext = 'not a blob' "
                                                     "WHERE hostname = 'peer-two.example'")
                          .has_value());
        }));
  }
};

TEST_F(ConfiguredLinksTest, EnabledRowsStartQuietlyAndClientsAreServed) {
  ASSERT_NO_FATAL_FAILURE(start_with_links(false));
  auto client = log_in("alice");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(server->err_text().find(kLinksDegraded), std::string::npos) << server->err_text();
  stop();
}

TEST_F(ConfiguredLinksTest, AnUnreadableRowGivesOneLineAndClientsAreStillServed) {
  ASSERT_NO_FATAL_FAILURE(start_with_links(true));
  ASSERT_TRUE(server->wait_for_err(std::string(kSettingsUnavailable))) << server->err_text();
  auto client = log_in("alice");
  ASSERT_FALSE(HasFailure());
  stop();
  EXPECT_EQ(occurrences(server->err_text(), kSettingsUnavailable), 1u) << server->err_text();
  EXPECT_EQ(occurrences(server->err_text(), kLinksDegraded), 1u) << server->err_text();
}

}  // namespace configured_links_end_to_end
}  // namespace korvane::end_to_end

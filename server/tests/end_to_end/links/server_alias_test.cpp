// Over the real binary, the name a server with a display name shows its users in place of its
// host name: in a User's refused cloak, nuke and unregister, and in the operator notice a
// Moderator gets when a join makes it a channel operator.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace server_alias_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kNukeType = 611;
constexpr std::uint16_t kCloakType = 652;
constexpr std::uint16_t kUnregisterType = 8124;
constexpr std::string_view kAlias = "Lobby-Net";

class ServerAliasEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.display_name = std::string(kAlias);
          settings.show_operators = true;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "mike", "mike-pw", 2);
          store_account(database, "carol", "carol-pw", 1);
          store_seeded_channels(database, {{.name = "#lobby", .topic = "Talk here", .level = 0}});
        }));
  }
};

TEST_F(ServerAliasEndToEnd, RefusalsAndTheOperatorNoticeShowTheDisplayName) {
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::uint16_t type;
    std::string payload;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {kCloakType, "", "[Lobby-Net] cloak failed: permission denied"},
      {kNukeType, "carol", "[Lobby-Net] nuke failed: permission denied"},
      {kUnregisterType, "carol", "[Lobby-Net] unregister failed: permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    ASSERT_TRUE(bob->send(c.type, c.payload));
    const auto refused = next_of_type(*bob, kNoticeType);
    ASSERT_TRUE(refused) << server->err_text();
    EXPECT_EQ(refused->payload, c.refusal);
  }

  auto mike = log_in("mike", "mike-pw");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(mike->send(kJoinType, "#lobby"));
  EXPECT_TRUE(heard_text(*mike, "Server Lobby-Net set you as operator on channel #lobby.")) << server->err_text();
  stop();
}

}  // namespace server_alias_end_to_end
}  // namespace korvane::end_to_end

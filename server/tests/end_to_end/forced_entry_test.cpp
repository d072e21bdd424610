// Over the real binary: a registered channel with a forced-entry rule in the data root; a User
// who logs in is put into it once the share-settle time has passed.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel_store.hpp"
#include "loopback_client.hpp"
#include "loopback_data_root.hpp"
#include "scratch_dir.hpp"
#include "server_process.hpp"

namespace korvane::end_to_end {
namespace forced_entry_end_to_end {

using namespace test_helpers;

using namespace std::chrono_literals;

constexpr std::string_view kForcedReadyBanner = "Korvane Server 1.1.6 (ORVELDA)\n";
constexpr std::uint16_t kForcedLoginType = 2;
constexpr std::uint16_t kForcedLoginAckType = 3;
constexpr std::uint16_t kForcedJoinAckType = 405;
constexpr std::uint16_t kForcedJoinTopicType = 410;

std::string forced_login_payload(std::string_view nick) {
  return std::string(nick) + " any-password 6699 \"e2e-client 1.0\" 3";
}

TEST(ForcedEntryEndToEnd, AUserIsPutIntoTheRuleChannelAfterSettling) {
  ScratchDir scratch;
  const auto root = scratch / "root";
  const std::uint16_t port = free_loopback_port();
  ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
      root, port,
      [](open_nap_settings::OpenNapSettings& settings) {
        settings.allow_unregistered = true;
        settings.unregistered_level = 1;
        settings.reconnect_cooldown_enabled = false;
        settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        settings.force_enter.enabled = true;
        settings.force_enter.share_settle_secs = 1;
        settings.force_enter.rules = {open_nap_settings::ForceEnterRule{
            "#lobby", {open_nap_settings::ForceEnterLevel::user}}};
      },
      [](const db::MainDatabase& database) {
        const auto current = channel::load_registered_channels(database);
        ASSERT_TRUE(current.has_value());
        const auto lobby = channel::new_registered_channel("#lobby", "Welcome in", false, 0, 100);
        ASSERT_TRUE(lobby.has_value());
        const std::vector<channel::RegisteredChannel> channels{*lobby};
        ASSERT_TRUE(channel::replace_registered_channels(database, current->revision, channels).has_value());
      }));
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kForcedReadyBanner))) << server.err_text();

  LoopbackFrameConnection alice(port);
  ASSERT_TRUE(alice.connected());
  ASSERT_TRUE(alice.send(kForcedLoginType, forced_login_payload("alice")));
  const auto ack = alice.next(10s);
  ASSERT_TRUE(ack) << server.err_text();
  ASSERT_EQ(ack->type, kForcedLoginAckType);
  const auto joined = alice.next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kForcedJoinAckType; }, 10s);
  ASSERT_TRUE(joined) << server.err_text();
  EXPECT_EQ(joined->payload, "#lobby");
  const auto topic = alice.next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kForcedJoinTopicType; }, 10s);
  ASSERT_TRUE(topic) << server.err_text();
  EXPECT_EQ(topic->payload, "#lobby Welcome in");
}

}  // namespace forced_entry_end_to_end
}  // namespace korvane::end_to_end

// Over the real binary: a registered channel with a forced-entry rule in the data root; a User
// who logs in is put into it once the share-settle time has passed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/channel_store.hpp"
#include "loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace forced_entry_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kJoinTopicType = 410;

using ForcedEntryEndToEnd = LoopbackServerTest;

TEST_F(ForcedEntryEndToEnd, AUserIsPutIntoTheRuleChannelAfterSettling) {
  ASSERT_NO_FATAL_FAILURE(start(
      [](open_nap_settings::OpenNapSettings& settings) {
        admit_unregistered_users(settings);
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

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  const auto joined = next_of_type(*alice, kJoinAckType);
  ASSERT_TRUE(joined) << server->err_text();
  EXPECT_EQ(joined->payload, "#lobby");
  const auto topic = next_of_type(*alice, kJoinTopicType);
  ASSERT_TRUE(topic) << server->err_text();
  EXPECT_EQ(topic->payload, "#lobby Welcome in");
}

}  // namespace forced_entry_end_to_end
}  // namespace korvane::end_to_end

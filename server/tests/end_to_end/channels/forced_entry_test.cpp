// Over the real binary: a registered channel with a forced-entry rule in the data root; a User
// who logs in is put into it once the share-settle time has passed; a User whom a full channel
// refuses is told so once while the attempts go on, and is put in once there is room.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/channel_store.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace forced_entry_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kPartType = 401;
constexpr std::uint16_t kNoticeType = 404;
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

// The forced entry at login and the confinement after it (every second, then every 30 s after a
// refusal) meet the same full channel: the user reads one refusal, not one per attempt, and is
// put in at the next attempt once a member has left.
TEST_F(ForcedEntryEndToEnd, AFullChannelIsToldOnceAndTheUserJoinsOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(start(
      [](open_nap_settings::OpenNapSettings& settings) {
        admit_unregistered_users(settings);
        settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        settings.force_enter.enabled = true;
        settings.force_enter.confinement_enabled = true;
        settings.force_enter.share_settle_secs = 1;
        settings.force_enter.rules = {open_nap_settings::ForceEnterRule{
            "#lobby", {open_nap_settings::ForceEnterLevel::user}}};
      },
      [](const db::MainDatabase& database) {
        store_account(database, "mike", "mike-pw", 2);
        store_account(database, "mona", "mona-pw", 2);
        const auto current = channel::load_registered_channels(database);
        ASSERT_TRUE(current.has_value());
        const auto lobby = channel::new_registered_channel("#lobby", "Welcome in", false, 0, 2);
        ASSERT_TRUE(lobby.has_value());
        const std::vector<channel::RegisteredChannel> channels{*lobby};
        ASSERT_TRUE(channel::replace_registered_channels(database, current->revision, channels).has_value());
      }));
  auto mike = log_in("mike", "mike-pw");
  auto mona = log_in("mona", "mona-pw");
  ASSERT_FALSE(HasFailure());
  for (auto* member : {mike.get(), mona.get()}) {
    ASSERT_TRUE(member->send(kJoinType, "#lobby"));
    ASSERT_TRUE(heard(*member, kJoinAckType, "#lobby")) << server->err_text();
  }

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(heard(*alice, kNoticeType, "Channel is full")) << server->err_text();
  // The confinement tries again a second later and again 30 s after that: nothing more is said.
  const auto again = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == "Channel is full"; }, 33s);
  EXPECT_FALSE(again) << server->err_text();

  ASSERT_TRUE(mona->send(kPartType, "#lobby"));
  EXPECT_TRUE(heard(*alice, kJoinAckType, "#lobby", 35s)) << server->err_text();
  stop();
}

}  // namespace forced_entry_end_to_end
}  // namespace korvane::end_to_end

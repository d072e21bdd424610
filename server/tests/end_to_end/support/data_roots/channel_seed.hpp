#pragma once
// The start the channel tests share: unregistered users admitted at level User, protocol texts in
// English, the Moderator account "amod" (password "apass") and the registered channels a test
// names stored in the data root before the server starts.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::test_helpers {

inline constexpr std::string_view kSeededModerator = "amod";
inline constexpr std::string_view kSeededModeratorPassword = "apass";

// A registered channel with its name, topic, level and member limit; `edit` may change the rest
// before it is stored.
struct SeededChannel {
  std::string_view name;
  std::string_view topic;
  std::uint8_t level = 1;
  std::uint16_t limit = 100;
  std::function<void(channel::RegisteredChannel&)> edit;
};

// Replaces the stored registered channels with the seeded ones.
inline void store_seeded_channels(const db::MainDatabase& database, const std::vector<SeededChannel>& seeds) {
  const auto current = channel::load_registered_channels(database);
  ASSERT_TRUE(current.has_value());
  std::vector<channel::RegisteredChannel> channels;
  for (const auto& seed : seeds) {
    auto made = channel::new_registered_channel(seed.name, seed.topic, false, seed.level, seed.limit);
    ASSERT_TRUE(made.has_value()) << seed.name;
    if (seed.edit) seed.edit(*made);
    channels.push_back(std::move(*made));
  }
  ASSERT_TRUE(channel::replace_registered_channels(database, current->revision, channels).has_value());
}

// Unregistered users at level User and the protocol texts in English.
inline void admit_users_in_english(open_nap_settings::OpenNapSettings& settings) {
  admit_unregistered_users(settings);
  settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
}

// The server with the Moderator account and the seeded channels; `adjust` changes the settings
// further.
class SeededChannelServerTest : public LoopbackServerTest {
 protected:
  void start_with_channels(std::vector<SeededChannel> seeds, const Adjust& adjust = {}) {
    ASSERT_NO_FATAL_FAILURE(start(
        [&](open_nap_settings::OpenNapSettings& settings) {
          admit_users_in_english(settings);
          if (adjust) adjust(settings);
        },
        [&](const db::MainDatabase& database) {
          store_account(database, kSeededModerator, kSeededModeratorPassword, 2);
          store_seeded_channels(database, seeds);
        }));
  }
};

}  // namespace korvane::test_helpers

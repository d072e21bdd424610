// The orders of a registered channel's settings kept beside it in the store: a change stores
// the order it was made with, a restart brings each order back onto the channel, so an older
// change heard afterwards loses and a newer one wins; a channel registered nowhere here stores
// none. And a change that leaves the registry's value as a linked server's state put it there
// still writes the stored row, which the list reply puts back over the registry.
#include "state/channels/list/channel_setting_orders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel::ChannelSettingPart;
using channel_membership::ChannelModeOrders;
using channel_membership::ChannelRecord;
using channel_membership::ChannelRegistryState;
using channel_membership::kModeModerated;
using db::testing::TempDatabase;
using protocol::ChangeOrder;

// What a change from a linked server decides: it wins over a lower order held, or none held.
ChannelChangeOrdering linked(ChangeOrder order) {
  return ChannelChangeOrdering{[order](const std::optional<ChangeOrder>& held) -> std::optional<ChangeOrder> {
                                 if (held && *held >= order) return std::nullopt;
                                 return order;
                               },
                               true};
}

// The same for MODERATED set or cleared.
ChannelModeOrdering moderated(bool set, ChangeOrder order) {
  return ChannelModeOrdering{[=](std::uint64_t bits, const ChannelModeOrders& held) {
    ChannelModeOrders after = held;
    if (held[2] && *held[2] >= order) return std::pair{bits, after};
    after[2] = order;
    return std::pair{set ? (bits | kModeModerated) : (bits & ~kModeModerated), after};
  }};
}

class ChannelSettingOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    auto reg = *channel::new_registered_channel("#Reg", "stored topic", false, 1, 100);
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{reg}).has_value());
    ASSERT_NO_FATAL_FAILURE(start());
  }
  // The service as a start makes it from the store.
  void start() {
    auto started = start_channel_list_service(ChannelListStart{*database_, 2048, protocol_text::ProtocolLocale::En,
                                                               nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    service_.emplace(std::move(*started));
  }
  ChannelRecord live(std::string_view key) {
    return *service_->registry.state->with([&](ChannelRegistryState& state) { return state.channels.at(std::string(key)); });
  }
  std::vector<channel::StoredSettingOrder> stored_orders() { return *channel::read_channel_setting_orders(*database_); }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::optional<ChannelListService> service_;
};

TEST_F(ChannelSettingOrdersTest, ARestartBringsEachOrderBackSoAnOlderChangeLosesAndANewerWins) {
  const ChangeOrder set_here{2000, "b.example"};
  ASSERT_TRUE(set_channel_topic(*service_, "#reg", "set before the restart", false, linked(set_here))->has_value());
  ASSERT_TRUE(set_channel_mode(*service_, "#reg", 0, RegistrationRequest::Keep, moderated(true, set_here)).has_value());
  ASSERT_TRUE(set_channel_limit(*service_, "#reg", 40, linked(set_here)).has_value());
  ASSERT_TRUE(set_channel_level(*service_, "#reg", 5, 3, linked(set_here)).has_value());
  const std::vector<channel::StoredSettingOrder> kept = {
      {"#reg", ChannelSettingPart::Topic, 2000, "b.example"},
      {"#reg", ChannelSettingPart::ModeratedLetter, 2000, "b.example"},
      {"#reg", ChannelSettingPart::Limit, 2000, "b.example"},
      {"#reg", ChannelSettingPart::Level, 2000, "b.example"},
  };
  EXPECT_EQ(stored_orders(), kept);

  ASSERT_NO_FATAL_FAILURE(start());
  const ChannelRecord restarted = live("#reg");
  EXPECT_EQ(restarted.topic, "set before the restart");
  EXPECT_EQ(restarted.topic_order, set_here);
  EXPECT_EQ(restarted.mode_orders[2], set_here);
  EXPECT_FALSE(restarted.mode_orders[1].has_value());
  EXPECT_EQ(restarted.limit_order, set_here);
  EXPECT_EQ(restarted.level_order, set_here);

  // A copy older than the stored order, heard after the restart, changes nothing.
  const ChangeOrder older{1500, "a.example"};
  EXPECT_FALSE(set_channel_topic(*service_, "#reg", "older copy", false, linked(older))->has_value());
  ASSERT_TRUE(set_channel_mode(*service_, "#reg", 0, RegistrationRequest::Keep, moderated(false, older)).has_value());
  EXPECT_EQ(set_channel_limit(*service_, "#reg", 7, linked(older))->value().new_limit, 40);
  EXPECT_EQ(set_channel_level(*service_, "#reg", 5, 1, linked(older))->outcome, LevelOutcome::Unchanged);
  const ChannelRecord after_older = live("#reg");
  EXPECT_EQ(after_older.topic, "set before the restart");
  EXPECT_NE(after_older.mode & kModeModerated, 0U);
  EXPECT_EQ(after_older.member_limit, 40);
  EXPECT_EQ(after_older.min_level, 3U);

  // A change made elsewhere meanwhile, newer, wins and is stored with its order.
  const ChangeOrder newer{2500, "a.example"};
  EXPECT_TRUE(set_channel_topic(*service_, "#reg", "newer elsewhere", false, linked(newer))->has_value());
  EXPECT_EQ(live("#reg").topic, "newer elsewhere");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(live("#reg").topic, "newer elsewhere");
  EXPECT_EQ(live("#reg").topic_order, newer);
}

TEST_F(ChannelSettingOrdersTest, AChannelRegisteredNowhereHereStoresNoOrder) {
  ASSERT_TRUE(service_->registry.state->with([&](ChannelRegistryState& state) {
    state.channels.emplace("#free", channel_membership::new_dynamic_channel("#free", state.next_serial++));
  }));
  ASSERT_TRUE(set_channel_topic(*service_, "#free", "ad hoc", false, linked({3000, "c.example"}))->has_value());
  EXPECT_EQ(live("#free").topic_order, (ChangeOrder{3000, "c.example"}));
  EXPECT_TRUE(stored_orders().empty());
  // Unregistered, a channel forgets its stored orders.
  ASSERT_TRUE(set_channel_topic(*service_, "#reg", "registered", false, linked({3000, "c.example"}))->has_value());
  ASSERT_FALSE(stored_orders().empty());
  ASSERT_TRUE(set_channel_mode(*service_, "#reg", 0, RegistrationRequest::Unregister).has_value());
  EXPECT_TRUE(stored_orders().empty());
}

TEST_F(ChannelSettingOrdersTest, ASettleOfTheRegistrysOwnTopicStillWritesTheStoredRow) {
  // A linked server's initial state changed the registry alone.
  ASSERT_TRUE(service_->registry.state->with([&](ChannelRegistryState& state) {
    state.channels.at("#reg").topic = "from the link";
  }));
  ASSERT_TRUE(set_channel_topic(*service_, "#reg", "from the link", false, linked({4000, "c.example"})).has_value());
  ASSERT_TRUE(resync_registry_from_store(*service_).has_value());
  EXPECT_EQ(live("#reg").topic, "from the link");
  EXPECT_EQ(channel::load_registered_channels(*database_)->channels.at(0).topic, "from the link");
}

}  // namespace
}  // namespace korvane::channel_list

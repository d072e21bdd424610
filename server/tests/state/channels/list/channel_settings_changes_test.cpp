// Registration and settings changes through the channel list service, over a temporary
// main.sqlite: what reaches the store and the registry, and that a failed store write leaves
// both as they were.
#include "state/channels/list/channel_settings_changes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel::RegisteredChannel;
using channel_membership::ChannelRecord;
using channel_membership::ChannelRegistryState;
using db::testing::exec;
using db::testing::TempDatabase;

class ChannelSettingsChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    c_ = db_.connect();
    RegisteredChannel reg = *channel::new_registered_channel("#Reg", "stored topic", false, 1, 100);
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{reg}).has_value());
    auto started = start_channel_list_service(ChannelListStart{*database_, 2048, protocol_text::ProtocolLocale::En,
                                                               nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    service_.emplace(std::move(*started));
  }
  void add_ad_hoc(std::string_view name, std::uint64_t level = 1) {
    ASSERT_TRUE(service_->registry.state->with([&](ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.min_level = level;
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }
  ChannelRecord live(std::string_view key) {
    return *service_->registry.state->with([&](ChannelRegistryState& state) { return state.channels.at(std::string(key)); });
  }
  bool live_has(std::string_view key) {
    return *service_->registry.state->with([&](ChannelRegistryState& state) { return state.channels.contains(key); });
  }
  channel::RegisteredChannelList stored() { return *channel::load_registered_channels(*database_); }
  const RegisteredChannel* stored_channel(const channel::RegisteredChannelList& list, std::string_view name) {
    for (const auto& entry : list.channels) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::optional<ChannelListService> service_;
  db::Connection c_;
};

TEST_F(ChannelSettingsChangesTest, RegistrationChecksNamesTheRegistryAndTheTotal) {
  using Outcome = RegistrationOutcome;
  add_ad_hoc("#AdHoc");
  struct Case {
    std::string name;
    bool prefix;
    std::expected<ChannelRegistration, ChannelMembershipError> expected;
  };
  const Case cases[] = {
      {"lobby", true, ChannelRegistration{Outcome::Registered, "#lobby"}},
      {"#Lobby", true, ChannelRegistration{Outcome::AlreadyExists, "#lobby"}},
      {"#adhoc", false, ChannelRegistration{Outcome::AlreadyExists, "#AdHoc"}},
      {"#REG", false, ChannelRegistration{Outcome::AlreadyExists, "#Reg"}},
      {std::string(32, 'a'), true, std::unexpected(ChannelMembershipError::InvalidChannel)},
      {"#a\x01" "b", false, std::unexpected(ChannelMembershipError::InvalidChannel)},
      {"#a\x7F", false, std::unexpected(ChannelMembershipError::InvalidChannel)},
      {"#with space", false, ChannelRegistration{Outcome::Registered, "#with space"}},
  };
  for (const auto& c : cases) EXPECT_EQ(register_channel(*service_, c.name, c.prefix), c.expected) << c.name;
  const auto list = stored();
  ASSERT_NE(stored_channel(list, "#lobby"), nullptr);
  EXPECT_TRUE(live("#lobby").locally_registered);
  EXPECT_EQ(live("#lobby").mode, channel_membership::kModeRegistered);

  exec(c_, "UPDATE channel_runtime_policy SET max_channels_total = 4");  // #Reg, #AdHoc, #lobby, #with space
  EXPECT_EQ(register_channel(*service_, "#full", false), (ChannelRegistration{Outcome::TooManyChannels, "#full"}));
  EXPECT_FALSE(live_has("#full"));
  EXPECT_EQ(stored().channels.size(), 3u);
}

TEST_F(ChannelSettingsChangesTest, ARegisteredTopicIsStoredAndSurvivesTheNextSync) {
  auto changed = set_channel_topic(*service_, "#reg", "new topic", false);
  ASSERT_TRUE(changed.has_value() && changed->has_value());
  ASSERT_TRUE(resync_registry_from_store(*service_).has_value());
  EXPECT_EQ(live("#reg").topic, "new topic");
  EXPECT_EQ(stored().channels.at(0).topic, "new topic");
  // No CP932 form: refused for a registered channel, taken by an ad hoc one.
  EXPECT_EQ(set_channel_topic(*service_, "#reg", "\xF0\x9F\x98\x80", false).error(), ChannelMembershipError::Encoding);
  EXPECT_EQ(live("#reg").topic, "new topic");
  add_ad_hoc("#free");
  EXPECT_TRUE(set_channel_topic(*service_, "#free", "\xF0\x9F\x98\x80", false)->has_value());
  EXPECT_FALSE(set_channel_topic(*service_, "#free", "\xF0\x9F\x98\x80", false)->has_value());
}

TEST_F(ChannelSettingsChangesTest, TheListCachedAfterEachChangeIsTheStoredOne) {
  struct Step {
    std::string what;
    std::function<bool()> change;
  };
  const std::vector<Step> steps{
      {"topic", [&] { return set_channel_topic(*service_, "#reg", "cached topic", false).has_value(); }},
      {"level", [&] { return set_channel_level(*service_, "#reg", 5, 3).has_value(); }},
      {"limit", [&] { return set_channel_limit(*service_, "#reg", 50).has_value(); }},
      {"mode", [&] { return set_channel_mode(*service_, "#reg", 5, RegistrationRequest::Keep).has_value(); }},
      {"registration", [&] { return register_channel(*service_, "#fresh", false).has_value(); }},
      {"second topic", [&] { return set_channel_topic(*service_, "#fresh", "later", false).has_value(); }},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.change()) << step.what;
    const auto cached = current_registered_channels(*service_);
    ASSERT_TRUE(cached.has_value()) << step.what;
    EXPECT_EQ(**cached, stored()) << step.what;
  }
  const auto list = stored();
  ASSERT_NE(stored_channel(list, "#fresh"), nullptr);
  EXPECT_EQ(stored_channel(list, "#fresh")->topic, "later");
}

TEST_F(ChannelSettingsChangesTest, ATopicIsStoredOnTheListAsStoredWhenAnotherWriterMovedIt) {
  ASSERT_TRUE(set_channel_topic(*service_, "#reg", "first", false).has_value());
  // Another writer adds a channel behind the cache; the cached list is now stale.
  auto list = stored();
  list.channels.push_back(*channel::new_registered_channel("#Other", "theirs", false, 1, 100));
  ASSERT_TRUE(channel::replace_registered_channels(*database_, list.revision, list.channels).has_value());
  auto changed = set_channel_topic(*service_, "#reg", "second", false);
  ASSERT_TRUE(changed.has_value() && changed->has_value());
  const auto after = stored();
  ASSERT_EQ(after.channels.size(), 2u);
  EXPECT_EQ(stored_channel(after, "#Reg")->topic, "second");
  EXPECT_EQ(stored_channel(after, "#Other")->topic, "theirs");
  EXPECT_EQ(live("#reg").topic, "second");
  EXPECT_EQ(**current_registered_channels(*service_), after);
}

TEST_F(ChannelSettingsChangesTest, AFailedStoreWriteLeavesRegistryAndStoreAsTheyWere) {
  exec(c_, "CREATE TRIGGER refuse BEFORE UPDATE ON registered_channels BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto before = stored();
  const ChannelRecord live_before = live("#reg");
  EXPECT_EQ(set_channel_topic(*service_, "#reg", "other", false).error(), ChannelMembershipError::Storage);
  EXPECT_EQ(set_channel_level(*service_, "#reg", 5, 3).error(), ChannelMembershipError::Storage);
  EXPECT_EQ(set_channel_limit(*service_, "#reg", 50).error(), ChannelMembershipError::Storage);
  EXPECT_EQ(set_channel_mode(*service_, "#reg", 5, RegistrationRequest::Keep).error(), ChannelMembershipError::Storage);
  exec(c_, "DROP TRIGGER refuse");
  // A limit below 2 cannot be stored.
  EXPECT_EQ(set_channel_limit(*service_, "#reg", 1).error(), ChannelMembershipError::Storage);
  EXPECT_EQ(stored(), before);
  const ChannelRecord live_after = live("#reg");
  EXPECT_EQ(live_after.topic, live_before.topic);
  EXPECT_EQ(live_after.min_level, live_before.min_level);
  EXPECT_EQ(live_after.member_limit, live_before.member_limit);
  EXPECT_EQ(live_after.mode, live_before.mode);
}

TEST_F(ChannelSettingsChangesTest, LevelChangesFollowTheActorsLevel) {
  add_ad_hoc("#four", 4);
  struct Case {
    std::uint64_t actor, level;
    std::string_view channel;
    LevelOutcome outcome;
  };
  const Case cases[] = {
      {1, 1, "#reg", LevelOutcome::Refused},     {2, 3, "#reg", LevelOutcome::Refused},
      {3, 3, "#four", LevelOutcome::Refused},    {2, 1, "#reg", LevelOutcome::Unchanged},
      {2, 2, "#none", LevelOutcome::NoSuchChannel}, {3, 2, "#reg", LevelOutcome::Changed},
      {4, 1, "#four", LevelOutcome::Changed},
  };
  for (const auto& c : cases) {
    auto changed = set_channel_level(*service_, c.channel, c.actor, c.level);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->outcome, c.outcome) << c.actor << " " << c.level << " " << c.channel;
  }
  EXPECT_EQ(stored().channels.at(0).min_level, 2);
  EXPECT_EQ(live("#four").min_level, 1u);
}

TEST_F(ChannelSettingsChangesTest, ModeChangesRegisterKeepAndUnregister) {
  const auto revision = stored().revision;
  const std::uint64_t mode = live("#reg").mode;  // registered, topic changeable
  ASSERT_EQ(mode, channel_membership::kModeRegistered | channel_membership::kModeTopic);
  const auto same = set_channel_mode(*service_, "#reg", mode, RegistrationRequest::Keep);
  EXPECT_EQ(*same, (ModeChange{"#Reg", mode, mode}));
  EXPECT_EQ(stored().revision, revision);
  // Moderated without the REGISTERED bit: a channel that stays registered keeps it.
  const auto moderated = set_channel_mode(*service_, "#reg", channel_membership::kModeModerated, RegistrationRequest::Keep);
  EXPECT_EQ(*moderated, (ModeChange{"#Reg", mode, 5}));
  EXPECT_TRUE(stored().channels.at(0).is_moderated);
  EXPECT_FALSE(stored().channels.at(0).is_topic_changeable);
  EXPECT_TRUE(live("#reg").registered);

  add_ad_hoc("#Occupied");
  ASSERT_TRUE(set_channel_limit(*service_, "#occupied", 9).has_value());
  ASSERT_TRUE(set_channel_mode(*service_, "#occupied", channel_membership::kModeRegistered, RegistrationRequest::Register)
                  .has_value());
  const auto list = stored();
  ASSERT_NE(stored_channel(list, "#Occupied"), nullptr);
  EXPECT_EQ(stored_channel(list, "#Occupied")->member_limit, 9);
  EXPECT_TRUE(live("#occupied").locally_registered);

  ASSERT_TRUE(set_channel_mode(*service_, "#reg", 0, RegistrationRequest::Unregister).has_value());
  EXPECT_EQ(stored_channel(stored(), "#Reg"), nullptr);
  EXPECT_FALSE(live("#reg").locally_registered);
  EXPECT_FALSE(set_channel_mode(*service_, "#none", 0, RegistrationRequest::Keep)->has_value());
}

}  // namespace
}  // namespace korvane::channel_list

#include "state/channels/list/channel_list_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel::ChannelStoreErrorKind;
using channel::RegisteredChannel;
using db::testing::exec;
using db::testing::TempDatabase;

constexpr std::uint64_t kPayloadLimit = 2048;

class ChannelListServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    c_ = db_.connect();
  }

  void store(std::vector<RegisteredChannel> channels) {
    const auto current = channel::load_registered_channels(*database_);
    ASSERT_TRUE(current.has_value());
    ASSERT_TRUE(channel::replace_registered_channels(*database_, current->revision, channels).has_value());
  }
  static RegisteredChannel channel(std::string name, std::string topic, std::uint8_t level = 1, bool is_private = false) {
    return *channel::new_registered_channel(name, topic, is_private, level, 100);
  }
  std::expected<ChannelListService, channel::ChannelStoreError> start() {
    return start_channel_list_service(ChannelListStart{*database_, kPayloadLimit, protocol_text::ProtocolLocale::En,
                                                       nullptr, nullptr, accounts::UserNameMode::Ascii});
  }
  // The payloads of the reply's frames.
  static std::vector<std::string> payloads(const std::vector<protocol::Bytes>& frames) {
    std::vector<std::string> out;
    for (const auto& frame : frames) out.emplace_back(frame.view().substr(4));
    return out;
  }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  db::Connection c_;
};

TEST_F(ChannelListServiceTest, StartUpLoadsRegisteredChannelsWithTheirBans) {
  store({channel("#Banned", "a"), channel("#clean", "b")});
  exec(c_, "INSERT INTO channel_bans (channel_name, ban, sort_order) VALUES ('#Banned', 'troll', 0), "
           "('#Banned', '*!10.0.0.*', 1)");
  exec(c_, "UPDATE channel_runtime_policy SET revision = 4, anonymous_leech_identity = 0, anonymous_user_cap = 50");
  auto service = start();
  ASSERT_TRUE(service.has_value());
  (void)service->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    ASSERT_EQ(state.channels.size(), 2u);
    const auto& banned = state.channels.at("#banned");
    EXPECT_TRUE(banned.locally_registered);
    EXPECT_EQ(banned.bans.entries(), (std::vector<std::string>{"troll", "*!10.0.0.*"}));
    EXPECT_TRUE(state.channels.at("#clean").bans.empty());
    EXPECT_EQ(state.synced_store_revision, 2u);
  });
  EXPECT_FALSE(service->registry.anonymous_leech_identity->load());
  const auto held = service->policy.held();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->revision, 4u);
  EXPECT_EQ(held->anonymous_user_cap, 50u);
}

TEST_F(ChannelListServiceTest, AStoreThatCannotBeReadStopsTheStart) {
  exec(c_, "PRAGMA ignore_check_constraints = ON");
  exec(c_, "UPDATE channel_runtime_policy SET max_channels_per_user = 16");
  EXPECT_EQ(start().error().kind(), ChannelStoreErrorKind::InvalidChannelPolicy);
  exec(c_, "UPDATE channel_runtime_policy SET max_channels_per_user = 10");
  exec(c_, "INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order) VALUES ('#a', '', 0, 1, 1)");
  EXPECT_EQ(start().error().kind(), ChannelStoreErrorKind::InvalidStoredChannel);
  exec(c_, "UPDATE registered_channels SET sort_order = 0");
  exec(c_, "INSERT INTO channel_bans (channel_name, ban, sort_order) VALUES ('#a', 'x', 3)");
  EXPECT_EQ(start().error().kind(), ChannelStoreErrorKind::InvalidStoredChannel);
}

TEST_F(ChannelListServiceTest, TheListShowsWhatTheLevelMaySee) {
  auto service = start();
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(payloads(*build_channel_list_reply(*service, 5, false)), std::vector<std::string>{""});

  store({channel("#open", "hello there"), channel("#staff", "s", 3), channel("#hidden", "h", 0, true)});
  struct Case {
    std::uint64_t level;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {0, {}},  // #hidden admits Leeches, but it is private
      {1, {"#open"}},
      {2, {"#open", "#hidden"}},
      {3, {"#open", "#staff", "#hidden"}},
  };
  for (const auto& c : cases) {
    const auto reply = build_channel_list_reply(*service, c.level, false);
    ASSERT_TRUE(reply.has_value());
    std::vector<std::string> names;
    for (const auto& payload : payloads(*reply)) {
      if (!payload.empty()) names.push_back(payload.substr(0, payload.find(' ')));
    }
    EXPECT_EQ(names, c.names) << "level " << c.level;
    EXPECT_EQ(payloads(*reply).back(), "");
  }
  EXPECT_EQ(payloads(*build_channel_list_reply(*service, 1, false)).front(), "#open 0 hello there");
}

TEST_F(ChannelListServiceTest, AChannelWithoutACp932FormIsSkippedForCp932Sessions) {
  auto service = start();
  ASSERT_TRUE(service.has_value());
  store({channel("#a", "fine"), channel("#emoji", "smile \xf0\x9f\x98\x80"), channel("#c", "\xe3\x81\x82")});
  // An ad hoc channel whose name has no CP932 form.
  ASSERT_TRUE(service->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.emplace("\xf0\x9f\x98\x80", channel_membership::new_dynamic_channel("\xf0\x9f\x98\x80", 99));
  }));
  testing::internal::CaptureStderr();
  const auto cp932 = build_channel_list_reply(*service, 1, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-list channels=2\n");
  ASSERT_TRUE(cp932.has_value());
  EXPECT_EQ(payloads(*cp932), (std::vector<std::string>{"#a 0 fine", "#c 0 \x82\xa0", ""}));
  const auto utf8 = build_channel_list_reply(*service, 1, true);
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->size(), 5u);
}

TEST_F(ChannelListServiceTest, TheListFollowsTheStoreAndPolicyChangesReachTheRegistry) {
  auto service = start();
  ASSERT_TRUE(service.has_value());
  store({channel("#late", "t")});
  EXPECT_EQ(build_channel_list_reply(*service, 1, false)->size(), 2u);

  const auto saved = channel::save_channel_runtime_policy(c_, 1, true, 3, 50, 100);
  ASSERT_TRUE(saved.has_value());
  auto newer = *saved;
  newer.anonymous_leech_identity = false;
  EXPECT_TRUE(channel::apply_channel_runtime_policy(service->policy, newer));
  EXPECT_FALSE(service->registry.anonymous_leech_identity->load());
  EXPECT_EQ(service->policy.held()->revision, 2u);
}

TEST_F(ChannelListServiceTest, JoinsReadTheListOnceARevisionAndThePolicyEveryTime) {
  store({channel("#one", "t")});
  auto service = start();
  ASSERT_TRUE(service.has_value());
  const ChannelListService clone = *service;
  const auto first = load_current_channel_state(*service);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->channels->channels.size(), 1u);
  // Nothing written: the same list, also for a clone of the service.
  const auto again = load_current_channel_state(clone);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->channels.get(), first->channels.get());

  // A policy change alone is read at once.
  ASSERT_TRUE(channel::save_channel_runtime_policy(c_, 1, true, 3, 50, 100).has_value());
  const auto policy_changed = load_current_channel_state(*service);
  ASSERT_TRUE(policy_changed.has_value());
  EXPECT_EQ(policy_changed->policy.max_channels_per_user, 3u);
  EXPECT_EQ(policy_changed->channels.get(), first->channels.get());

  // Every list write, a whole replacement or one channel's topic, is seen by the next read.
  store({channel("#one", "t"), channel("#two", "u")});
  const auto replaced = current_registered_channels(clone);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ((*replaced)->channels.size(), 2u);
  EXPECT_GT((*replaced)->revision, first->channels->revision);
  ASSERT_TRUE(channel::set_registered_channel_topic(*database_, (*replaced)->revision, "#two", "new").has_value());
  const auto retopiced = current_registered_channels(*service);
  ASSERT_TRUE(retopiced.has_value());
  EXPECT_EQ((*retopiced)->channels.at(1).topic, "new");
  EXPECT_EQ(current_registered_channels(*service)->get(), retopiced->get());
}

}  // namespace
}  // namespace korvane::channel_list

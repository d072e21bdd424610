// Operator and voice list changes through the channel list service over a temporary
// main.sqlite: what reaches the store and the registry for registered and ad hoc channels, the
// per-target outcomes, a failed store write, and a linked server's grants.
#include "state/channels/list/operator_voice_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "../../session_registry/registry_test_support.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel_list {
namespace {

using channel::RegisteredChannel;
using channel_membership::ChannelRecord;
using channel_membership::ChannelRegistryState;
using channel_membership::OperatorChangeCode;
using db::testing::exec;
using db::testing::TempDatabase;

class OperatorVoiceChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    c_ = db_.connect();
    RegisteredChannel reg = *channel::new_registered_channel("#Reg", "stored topic", false, 1, 100);
    reg.is_moderated = true;
    ASSERT_TRUE(channel::replace_registered_channels(*database_, 1, std::vector{reg}).has_value());
    auto started = start_channel_list_service(ChannelListStart{*database_, 2048, protocol_text::ProtocolLocale::En,
                                                               nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    service_.emplace(std::move(*started));
  }
  void add_ad_hoc(std::string_view name, std::uint64_t mode, std::uint64_t level = 1) {
    ASSERT_TRUE(service_->registry.state->with([&](ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.min_level = level;
      record.mode = mode;
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }
  ChannelRecord live(std::string_view key) {
    return *service_->registry.state->with([&](ChannelRegistryState& state) { return state.channels.at(std::string(key)); });
  }
  RegisteredChannel stored_reg() { return channel::load_registered_channels(*database_)->channels.at(0); }
  std::vector<OperatorChangeTarget> targets(std::initializer_list<const char*> names) {
    std::vector<OperatorChangeTarget> out;
    for (const char* name : names) out.push_back({name});
    return out;
  }
  VoiceChangeResult voices(std::uint64_t actor_level, std::string channel, std::vector<std::string> names, bool take) {
    auto result = change_channel_voices(*service_, {"mona", actor_level, std::move(channel), std::move(names), take},
                                        *sessions_, nullptr);
    EXPECT_TRUE(result.has_value());
    return result.value_or(VoiceChangeResult{});
  }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::optional<ChannelListService> service_;
  db::Connection c_;
  std::shared_ptr<session_registry::SessionRegistry> sessions_ = session_registry::SessionRegistry::create();
};

TEST_F(OperatorVoiceChangesTest, OperatorChangesOfARegisteredChannelAreStoredAndProjected) {
  auto refused = change_channel_operators(*service_, 1, "#reg", targets({"alice"}), false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->outcomes, std::vector{OperatorChangeCode::NotPermitted});
  EXPECT_TRUE(stored_reg().operators.empty());

  auto given = change_channel_operators(*service_, 2, "#REG", targets({"alice", "bob", "ALICE"}), false);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->outcomes, (std::vector{OperatorChangeCode::Done, OperatorChangeCode::Done,
                                          OperatorChangeCode::AlreadyOperator}));
  EXPECT_EQ(stored_reg().operators, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(live("#reg").operators, (std::vector<std::string>{"alice", "bob"}));

  // A failed store write leaves the registry's list as it was.
  exec(c_, "CREATE TRIGGER refuse BEFORE UPDATE ON registered_channels BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = change_channel_operators(*service_, 2, "#reg", targets({"alice"}), true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ChannelMembershipError::Storage);
  EXPECT_EQ(live("#reg").operators, (std::vector<std::string>{"alice", "bob"}));
  exec(c_, "DROP TRIGGER refuse");

  auto taken = change_channel_operators(*service_, 2, "#reg", targets({"alice", "carol"}), true);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->outcomes, (std::vector{OperatorChangeCode::Done, OperatorChangeCode::NotOperator}));
  EXPECT_EQ(stored_reg().operators, std::vector<std::string>{"bob"});
  EXPECT_EQ(live("#reg").operators, std::vector<std::string>{"bob"});

  // An ad hoc channel changes in the registry alone.
  add_ad_hoc("#free", 0);
  auto ad_hoc = change_channel_operators(*service_, 2, "#free", targets({"dan"}), false);
  ASSERT_TRUE(ad_hoc.has_value());
  EXPECT_EQ(live("#free").operators, std::vector<std::string>{"dan"});
  EXPECT_EQ(stored_reg().operators, std::vector<std::string>{"bob"});
}

TEST_F(OperatorVoiceChangesTest, VoiceChangesFollowTheTargetsAndTheChannel) {
  (void)session_registry::testing::commit_online_session(*sessions_, "staff", 1, 2);
  (void)session_registry::testing::commit_online_session(*sessions_, "alice", 2, 1);
  struct Case {
    const char* what;
    std::uint64_t actor_level;
    std::vector<std::string> names;
    bool take;
    VoiceChangeStatus status;
    std::vector<VoiceOutcomeCode> outcomes;
    std::vector<std::string> stored;
  };
  using V = VoiceOutcomeCode;
  const Case cases[] = {
      {"a User actor", 1, {"alice"}, false, VoiceChangeStatus::NotPermitted, {}, {}},
      {"one valid, one invalid name, a Moderator", 2, {"Alice", "bad name", "STAFF"}, false,
       VoiceChangeStatus::Applied, {V::Changed, V::InvalidName, V::NotNeeded}, {"alice"}},
      {"already voiced, any spelling", 2, {"ALICE"}, false, VoiceChangeStatus::Applied, {V::NotNeeded}, {"alice"}},
      {"an offline name as typed", 2, {"Zed"}, false, VoiceChangeStatus::Applied, {V::Changed}, {"alice", "Zed"}},
      {"take: voiced and not", 2, {"zed", "nobody"}, true, VoiceChangeStatus::Applied, {V::Changed, V::NotVoiced},
       {"alice"}},
  };
  for (const auto& c : cases) {
    const auto result = voices(c.actor_level, "#reg", c.names, c.take);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.outcomes, c.outcomes) << c.what;
    EXPECT_EQ(stored_reg().voices, c.stored) << c.what;
    EXPECT_EQ(live("#reg").voices, c.stored) << c.what;
  }
  // A store failure leaves both lists as they were.
  exec(c_, "CREATE TRIGGER refuse BEFORE UPDATE ON registered_channels BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = change_channel_voices(*service_, {"mona", 2, "#reg", {"bob"}, false}, *sessions_, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ChannelMembershipError::Storage);
  EXPECT_EQ(live("#reg").voices, std::vector<std::string>{"alice"});
  exec(c_, "DROP TRIGGER refuse");

  // Voices do not apply where the channel is not moderated or its level is Moderator: a take
  // clears the list, a give changes nothing.
  add_ad_hoc("#open", 0);
  add_ad_hoc("#staff", channel_membership::kModeModerated, 2);
  ASSERT_TRUE(service_->registry.state->with([](ChannelRegistryState& state) {
    state.channels.at("#open").voices = {"x"};
    state.channels.at("#staff").voices = {"y"};
  }));
  for (const char* channel : {"#open", "#staff"}) {
    EXPECT_EQ(voices(2, channel, {"z"}, false).status, VoiceChangeStatus::NotModerated) << channel;
    EXPECT_FALSE(live(channel).voices.empty()) << channel;
    EXPECT_EQ(voices(2, channel, {"z"}, true).status, VoiceChangeStatus::NotModerated) << channel;
    EXPECT_TRUE(live(channel).voices.empty()) << channel;
  }
  EXPECT_EQ(voices(2, "#none", {"z"}, false).status, VoiceChangeStatus::NoSuchChannel);
}

TEST_F(OperatorVoiceChangesTest, LinkedGrantsApplyOnlyGrantsInModeratedChannels) {
  add_ad_hoc("#open", 0);
  struct Case {
    const char* channel;
    const char* nick;
    bool grant;
    LinkedGrantOutcome operator_outcome;
    LinkedGrantOutcome voice_outcome;
  };
  using L = LinkedGrantOutcome;
  const Case cases[] = {
      {"#open", "rita", true, L::NotApplicable, L::NotApplicable},
      {"#reg", "rita", true, L::Granted, L::Granted},
      {"#reg", "RITA", true, L::Unchanged, L::Unchanged},
      {"#reg", "rita", false, L::RemovalNotApplied, L::RemovalNotApplied},
  };
  for (const auto& c : cases) {
    auto op = apply_linked_operator_change(*service_, c.channel, c.nick, 1, true, c.grant);
    ASSERT_TRUE(op.has_value() && op->has_value()) << c.channel << c.nick;
    EXPECT_EQ((*op)->outcome, c.operator_outcome) << c.channel << c.nick << c.grant;
    auto voice = apply_linked_voice_change(*service_, c.channel, c.nick, true, c.grant);
    ASSERT_TRUE(voice.has_value() && voice->has_value()) << c.channel << c.nick;
    EXPECT_EQ((*voice)->outcome, c.voice_outcome) << c.channel << c.nick << c.grant;
  }
  EXPECT_EQ(stored_reg().operators, std::vector<std::string>{"rita"});
  EXPECT_EQ(stored_reg().voices, std::vector<std::string>{"rita"});
  EXPECT_EQ(live("#reg").operators, std::vector<std::string>{"rita"});
  // A member is required and the user is none: nothing.
  auto voice = apply_linked_voice_change(*service_, "#reg", "sam", false, true);
  ASSERT_TRUE(voice.has_value());
  EXPECT_FALSE(voice->has_value());
}

// The voices of a linked server's initial state: in moderated channels only, each name once
// (names folded), a registered channel's list stored as well as set; a store that cannot be
// written is told, and the registry has the voices all the same.
TEST_F(OperatorVoiceChangesTest, LinkedInitialVoicesAreSetInModeratedChannelsAndStoredForRegisteredOnes) {
  add_ad_hoc("#mod", channel_membership::kModeModerated);
  add_ad_hoc("#open", 0);
  const std::vector<LinkedInitialVoice> given = {
      {"#reg", "rita"}, {"#REG", "Sam"}, {"#reg", "RITA"}, {"#mod", "tom"}, {"#open", "ned"}, {"#none", "x"}};
  ASSERT_TRUE(apply_linked_initial_voices(*service_, given).has_value());
  EXPECT_EQ(stored_reg().voices, (std::vector<std::string>{"rita", "Sam"}));
  EXPECT_EQ(live("#reg").voices, (std::vector<std::string>{"rita", "Sam"}));
  EXPECT_EQ(live("#mod").voices, std::vector<std::string>{"tom"});
  EXPECT_TRUE(live("#open").voices.empty());

  exec(c_, "DROP TABLE registered_channels");
  auto failed = apply_linked_initial_voices(*service_, {{"#reg", "una"}, {"#mod", "una"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ChannelMembershipError::Storage);
  EXPECT_EQ(live("#reg").voices, (std::vector<std::string>{"rita", "Sam", "una"}));
  EXPECT_EQ(live("#mod").voices, (std::vector<std::string>{"tom", "una"}));
}

// A registered channel that is not moderated here stores the voices of the link's state all the
// same; the running channel does not hold them until it is moderated.
TEST_F(OperatorVoiceChangesTest, LinkedInitialVoicesAreStoredForARegisteredChannelThatIsNotModerated) {
  ASSERT_TRUE(service_->registry.state->with([](ChannelRegistryState& state) { state.channels.at("#reg").mode = 0; }));
  ASSERT_TRUE(apply_linked_initial_voices(*service_, {{"#reg", "rita"}}).has_value());
  EXPECT_EQ(stored_reg().voices, std::vector<std::string>{"rita"});
  EXPECT_TRUE(live("#reg").voices.empty());
}

}  // namespace
}  // namespace korvane::channel_list

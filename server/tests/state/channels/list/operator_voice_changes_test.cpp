// Operator and voice list changes through the channel list service over a temporary
// main.sqlite: what reaches the store and the registry for registered and ad hoc channels, the
// per-target outcomes, a failed store write, and a linked server's grants.
#include "state/channels/list/operator_voice_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "../../session_registry/registry_test_support.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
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

// A give and a take of one user's operator status from two linked servers end the same whichever
// arrives first, on a registered channel (evaluated twice, the list stored) as on an ad hoc one.
TEST_F(OperatorVoiceChangesTest, OrderedOperatorChangesEndTheSameWhicheverArrivesFirst) {
  using protocol::ChangeOrder;
  const auto linked = [](ChangeOrder order) {
    return channel_membership::ChannelEntryOrdering{.linked = std::move(order), .next = {}};
  };
  struct Case {
    ChangeOrder give;
    ChangeOrder take;
    bool operator_after;
  };
  const Case cases[] = {{{10, "a"}, {11, "b"}, false}, {{12, "a"}, {11, "b"}, true}, {{11, "b"}, {11, "a"}, true}};
  int serial = 0;
  for (const Case& test : cases) {
    for (const bool reversed : {false, true}) {
      for (const bool registered : {false, true}) {
        const std::string channel = (registered ? "#reg" : "#free") + std::to_string(serial++);
        if (registered) {
          auto list = channel::load_registered_channels(*database_);
          ASSERT_TRUE(list.has_value());
          auto channels = list->channels;
          channels.push_back(*channel::new_registered_channel(channel, "stored topic", false, 1, 100));
          auto stored = channel::replace_registered_channels(*database_, list->revision, channels);
          ASSERT_TRUE(stored.has_value());
          ASSERT_TRUE(channel_membership::apply_registered_channels(service_->registry, *stored).has_value());
        } else {
          add_ad_hoc(channel, 0);
        }
        const auto give = [&] {
          ASSERT_TRUE(change_channel_operators(*service_, 2, channel, targets({"alice"}), false, linked(test.give)));
        };
        const auto take = [&] {
          ASSERT_TRUE(change_channel_operators(*service_, 2, channel, targets({"alice"}), true, linked(test.take)));
        };
        if (reversed) {
          take();
          give();
        } else {
          give();
          take();
        }
        const auto operators = live(*channel::channel_key(channel)).operators;
        EXPECT_EQ(operators.size() == 1, test.operator_after)
            << channel << (reversed ? " take first" : " give first") << ": " << operators.size();
        if (registered) {
          const auto list = channel::load_registered_channels(*database_);
          ASSERT_TRUE(list.has_value());
          const auto entry = std::ranges::find(list->channels, channel, &RegisteredChannel::name);
          ASSERT_NE(entry, list->channels.end());
          EXPECT_EQ(entry->operators.size() == 1, test.operator_after) << channel << " as stored";
        }
      }
    }
  }
}

// A command made here that changes one of the users it names takes one order for all of them: a
// linked take of an older order leaves even the user it did not change as it is.
TEST_F(OperatorVoiceChangesTest, ACommandMadeHereOrdersEveryUserItNames) {
  add_ad_hoc("#here", 0);
  channel_membership::ChannelEntryOrdering here;
  here.next = [](const std::optional<protocol::ChangeOrder>& held) {
    return protocol::ChangeOrder{held ? held->millis + 1 : 20, "here"};
  };
  ASSERT_TRUE(change_channel_operators(*service_, 2, "#here", targets({"opone"}), false, here));
  auto given = change_channel_operators(*service_, 2, "#here", targets({"opone", "optwo"}), false, here);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->outcomes, (std::vector{OperatorChangeCode::AlreadyOperator, OperatorChangeCode::Done}));
  EXPECT_EQ(given->taken, (protocol::ChangeOrder{21, "here"}));
  auto unchanged = change_channel_operators(*service_, 2, "#here", targets({"opone"}), false, here);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(unchanged->taken) << "a command that changed nothing takes no order";

  auto older = change_channel_operators(*service_, 2, "#here", targets({"opone"}), true,
                                        channel_membership::ChannelEntryOrdering{
                                            .linked = protocol::ChangeOrder{21, "a"}, .next = {}});
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->outcomes, (std::vector{OperatorChangeCode::NotOperator}));
  EXPECT_EQ(live("#here").operators, (std::vector<std::string>{"opone", "optwo"}));
}

// A voice command that changes nothing takes no order; a linked one of an older order than a
// user's loses for that user only.
TEST_F(OperatorVoiceChangesTest, VoiceChangesAreOrderedPerUser) {
  add_ad_hoc("#loud", channel_membership::kModeModerated);
  channel_membership::ChannelEntryOrdering here;
  here.next = [](const std::optional<protocol::ChangeOrder>& held) {
    return protocol::ChangeOrder{held ? held->millis + 1 : 30, "here"};
  };
  auto voiced = change_channel_voices(*service_, {"mona", 2, "#loud", {"vone"}, false}, *sessions_, nullptr, here);
  ASSERT_TRUE(voiced.has_value());
  EXPECT_EQ(voiced->taken, (protocol::ChangeOrder{30, "here"}));
  auto again = change_channel_voices(*service_, {"mona", 2, "#loud", {"vone"}, false}, *sessions_, nullptr, here);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->taken) << "a voice command that changed nothing goes nowhere";

  auto heard = change_channel_voices(*service_, {"mona", 2, "#loud", {"vone", "vtwo"}, true}, *sessions_, nullptr,
                                     channel_membership::ChannelEntryOrdering{
                                         .linked = protocol::ChangeOrder{29, "peer"}, .next = {}});
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(live("#loud").voices, (std::vector<std::string>{"vone"}));
  auto later = change_channel_voices(*service_, {"mona", 2, "#loud", {"vone"}, true}, *sessions_, nullptr,
                                     channel_membership::ChannelEntryOrdering{
                                         .linked = protocol::ChangeOrder{31, "peer"}, .next = {}});
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(live("#loud").voices.empty());
}

}  // namespace
}  // namespace korvane::channel_list

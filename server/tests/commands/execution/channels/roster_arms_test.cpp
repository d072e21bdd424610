// The operator and voice arms (kinds 62 and 68) and the chat flood check over a channel list
// service on the fixture's main database, with a recording link broadcaster: grants and revokes
// by each actor level against a member, a user outside the channel and an offline name, the
// notices each side gets, and what is handed to the linked servers; a flooder's muzzle; the
// relay of channel text, once per linked server; the member list with the linked members.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../moderation/moderation_test_support.hpp"
#include "channel_test_support.hpp"
#include "commands/execution/channels/voice_change_answer.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::command_execution::testing {
namespace roster_arms_tests {

class RosterArmsTest : public ChannelArmsFixture {
 protected:
  std::optional<std::vector<std::string>> roster(SessionCommandKind kind, session_registry::SessionHandle actor,
                                                 bool take, std::vector<std::string> words) {
    auto command = worded(kind, actor, words, static_cast<std::uint8_t>(take ? 1 : 0));
    const bool op = kind == SessionCommandKind::ChannelOperatorChange;
    command.message_type = static_cast<std::uint16_t>(op ? (take ? 10205 : 10204) : (take ? 10212 : 10211));
    return frames_of(std::move(command));
  }
  std::optional<std::vector<std::string>> op(session_registry::SessionHandle actor, bool take,
                                             std::vector<std::string> words) {
    return roster(SessionCommandKind::ChannelOperatorChange, actor, take, std::move(words));
  }
  std::optional<std::vector<std::string>> voice(session_registry::SessionHandle actor, bool take,
                                                std::vector<std::string> words) {
    return roster(SessionCommandKind::ChannelVoiceChange, actor, take, std::move(words));
  }

  std::vector<std::string> operators_of(std::string_view channel) {
    return runtime_context.channels->registry.state
        ->with([&](channel_membership::ChannelRegistryState& state) {
          return state.channels.at(std::string(channel)).operators;
        })
        .value();
  }

  // A User of a linked server, of link speed 4, in #jazz.
  void remote(std::string name, remote_user_directory::LinkId link, remote_user_directory::ServerId server,
              bool cloaked = false) {
    record_linked_user(name, link, server, 4, cloaked);
    ASSERT_EQ(runtime_context.remote_users->add_remote_user_channel(link, name, "#jazz"),
              remote_user_directory::MembershipChange::Changed);
  }
};

bool holds(const std::vector<std::string>& frames, std::string_view frame) {
  return std::ranges::find(frames, frame) != frames.end();
}

TEST_F(RosterArmsTest, OperatorStatusFollowsTheActorsLevelAndTellsTheTarget) {
  open_channel("#jazz");
  const auto leech = online("lee", 1, {.level = 0});
  const auto user = online("alice", 2);
  const auto mona = online("mona", 3, {.level = 2});
  const auto adam = online("adam", 4, {.level = 3});
  const auto eve = online("eve", 5, {.level = 4});
  const auto bob = online("bob", 6);
  online("carl", 7);  // online, not in the channel
  for (auto who : {user, mona, bob}) join(who, "#jazz");
  drain();

  // Below Moderator nobody may, even a listed channel operator; every level above may.
  struct Actor {
    session_registry::SessionHandle who;
    const char* name;
    bool allowed;
  };
  const Actor actors[] = {{leech, "lee", false}, {user, "alice", false}, {mona, "mona", true},
                          {adam, "adam", true},  {eve, "eve", true}};
  for (const auto& a : actors) {
    SCOPED_TRACE(a.name);
    const auto granted = op(a.who, false, {"#jazz", "bob"});
    const auto revoked = op(a.who, true, {"#jazz", "bob"});
    if (!a.allowed) {
      EXPECT_EQ(granted, std::vector<std::string>{"404 permission denied"});
      EXPECT_EQ(revoked, std::vector<std::string>{"404 permission denied"});
      EXPECT_TRUE(take_relayed().empty());
      continue;
    }
    EXPECT_EQ(granted, std::vector<std::string>{});
    EXPECT_EQ(revoked, std::vector<std::string>{});
    const auto told = queued(5);
    EXPECT_TRUE(holds(told, "404 You are operator on channel #jazz.")) << ::testing::PrintToString(told);
    EXPECT_TRUE(holds(told, "404 You are no longer operator on channel #jazz.")) << ::testing::PrintToString(told);
    EXPECT_EQ(take_relayed(), (std::vector<std::string>{"payload|10204|" + std::string(a.name) + "|#jazz bob|all",
                                                        "payload|10205|" + std::string(a.name) + "|#jazz bob|all"}));
  }
  drain();

  struct Case {
    bool take;
    std::vector<std::string> words;
    std::vector<std::string> reply;
    bool relayed;
  };
  const std::vector<Case> cases = {
      {false, {"#jazz", "carl", "ghost"}, {}, true},  // outside the channel, offline: both become operators
      {false, {"#jazz", "carl"}, {"404 carl is already an operator on channel #jazz."}, false},
      {true, {"#jazz", "bob"}, {"404 bob is not an operator on channel #jazz."}, false},
      {false, {"#jazz", "adam"}, {"404 adam is already an operator on channel #jazz."}, false},  // Admin needs none
      {false, {"#jazz", "ChanServ", "a b"}, {"404 Invalid user name: ChanServ", "404 Invalid user name: a b"}, false},
      {false, {"#nowhere", "bob"}, {"404 no such channel"}, false},
      {false, {"#jazz"}, {}, false},  // no names: nothing to change, nothing relayed
      {true, {"#jazz", "ghost", "carl"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(op(mona, c.take, c.words), c.reply);
    EXPECT_EQ(take_relayed().size(), c.relayed ? 1U : 0U);
  }
  EXPECT_TRUE(operators_of("#jazz").empty());
  // Carl heard of both changes on his own session, outside the channel.
  EXPECT_EQ(queued(6), (std::vector<std::string>{"404 You are operator on channel #jazz.",
                                                 "404 You are no longer operator on channel #jazz."}));
}

TEST_F(RosterArmsTest, AChanServVerbActsAsTheMessageItStandsFor) {
  open_channel("#jazz");
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  join(bob, "#jazz");
  drain();
  auto chanserv = [&](std::string text) {
    auto command = command_of(SessionCommandKind::PrivateMessage, mona);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of("ChanServ"),
                                                        protocol::Bytes::copy_of(text)}};
    command.payload = protocol::Bytes::copy_of("ChanServ " + text);
    command.message_type = 205;
    return frames_of(std::move(command));
  };
  EXPECT_EQ(chanserv("op #jazz bob"), std::vector<std::string>{});
  EXPECT_EQ(queued(1), std::vector<std::string>{"404 You are operator on channel #jazz."});
  EXPECT_EQ(take_relayed(), std::vector<std::string>{"payload|10204|mona|#jazz bob|all"});
  // Its refusals come from ChanServ.
  EXPECT_EQ(chanserv("op #jazz bob"), std::vector<std::string>{"205 ChanServ bob is already an operator on channel #jazz."});
  EXPECT_EQ(chanserv("deop #jazz bob"), std::vector<std::string>{});
  EXPECT_EQ(take_relayed(), std::vector<std::string>{"payload|10205|mona|#jazz bob|all"});
  // The invitation's refusal comes from ChanServ too.
  EXPECT_EQ(chanserv("invite #jazz bob"), std::vector<std::string>{"205 ChanServ bob is already in channel #jazz."});
  EXPECT_EQ(chanserv("frob #jazz"), std::vector<std::string>{"205 ChanServ Invalid command [frob]"});
}

TEST_F(RosterArmsTest, ChannelsOfModeratorLevelHaveNoOperatorsToAssign) {
  open_channel("#staff");
  ASSERT_TRUE(runtime_context.channels->registry.state->with(
      [](channel_membership::ChannelRegistryState& state) { state.channels.at("#staff").min_level = 2; }));
  const auto mona = online("mona", 1, {.level = 2});
  online("bob", 2);
  EXPECT_EQ(op(mona, false, {"#staff", "bob"}), std::vector<std::string>{"404 Cannot assign ops for this channel"});
  EXPECT_TRUE(take_relayed().empty());
}

TEST_F(RosterArmsTest, VoicesNeedAModeratedChannelAndTellTheTargetAndTheOperators) {
  open_channel("#jazz", channel_membership::kModeModerated);
  open_channel("#open");
  const auto mona = online("mona", 1, {.level = 2});
  const auto alice = online("alice", 2);
  const auto bob = online("bob", 3);
  online("carl", 4);
  for (auto who : {mona, alice, bob}) join(who, "#jazz");
  drain();

  struct Case {
    session_registry::SessionHandle actor;
    bool take;
    std::vector<std::string> words;
    std::vector<std::string> reply;
    bool relayed;
  };
  const std::vector<Case> cases = {
      {alice, false, {"#jazz", "bob"}, {"404 permission denied"}, false},  // no channel operator
      {alice, true, {"#jazz", "bob"}, {"404 permission denied"}, false},   // a take needs a Moderator
      {mona, false, {"#open", "bob"}, {"404 Channel #open is not moderated."}, false},
      {mona, false, {"#nowhere", "bob"}, {"404 no such channel"}, false},
      {mona, false, {"#jazz", "bob", "carl", "ghost"}, {}, true},
      // A command that changed nobody's voice goes to no linked server.
      {mona, false, {"#jazz", "bob"}, {"404 bob already can speak in channel #jazz."}, false},
      {mona, false, {"#jazz", "mona"}, {"404 mona already can speak in channel #jazz."}, false},  // staff
      {mona, true, {"#jazz", "bob", "carl"}, {}, true},
      {mona, true, {"#jazz", "bob"}, {"404 bob already can't speak in channel #jazz."}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(voice(c.actor, c.take, c.words), c.reply);
    const auto relayed = take_relayed();
    ASSERT_EQ(relayed.size(), c.relayed ? 1U : 0U);
    if (c.relayed) {
      EXPECT_TRUE(relayed.front().starts_with("payload|1021")) << relayed.front();
    }
  }
  // Bob in the channel, Carl outside it: each told of the grant and the take on his sessions.
  EXPECT_EQ(queued(2), (std::vector<std::string>{"404 Operator mona gave you permission to speak on channel #jazz.",
                                                 "404 You are no longer allowed to speak on channel #jazz."}));
  EXPECT_EQ(queued(3), (std::vector<std::string>{"404 Operator mona gave you permission to speak on channel #jazz.",
                                                 "404 You are no longer allowed to speak on channel #jazz."}));
  // The channel operator among the members heard of each change in the channel.
  const auto told = queued(0);
  EXPECT_TRUE(holds(told, "403 #jazz Server mona gave bob permission to speak on this channel."))
      << ::testing::PrintToString(told);
  EXPECT_TRUE(holds(told, "403 #jazz Server mona unvoiced bob in this channel.")) << ::testing::PrintToString(told);
  EXPECT_TRUE(queued(1).empty());  // a plain member hears nothing of it

  // A User listed as channel operator gives voice; the registry decides.
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#jazz").operators = {"alice"};
  }));
  EXPECT_EQ(voice(alice, false, {"#jazz", "bob"}), std::vector<std::string>{});
}

TEST_F(RosterArmsTest, TheEleventhIdenticalLineMuzzlesTheFlooderInEveryChannel) {
  open_channel("#jazz");
  open_channel("#blues");
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  for (auto who : {mona, bob}) join(who, "#jazz");
  join(bob, "#blues");
  drain();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(say(bob, "#jazz", "spam"), std::vector<std::string>{});
  (void)take_relayed();
  drain();
  EXPECT_EQ(say(bob, "#jazz", "spam"), std::vector<std::string>{});
  // The line itself went nowhere; the members were told of the muzzle and the links too.
  const auto members = queued(0);
  EXPECT_TRUE(holds(members, "403 #jazz Server Server muzzled bob for flooding")) << ::testing::PrintToString(members);
  EXPECT_FALSE(holds(members, "403 #jazz bob spam"));
  EXPECT_EQ(take_relayed(), std::vector<std::string>{"flooder|#jazz|bob"});
  drain();
  // Muzzled in every channel, with anything.
  EXPECT_EQ(say(bob, "#blues", "different"), std::vector<std::string>{"404 You are muzzled"});
  EXPECT_EQ(say(bob, "#jazz", "x"), std::vector<std::string>{"404 You are muzzled"});
  EXPECT_TRUE(queued(0).empty());
  EXPECT_TRUE(take_relayed().empty());
}

TEST_F(RosterArmsTest, JoinsAndPartsGoToEveryLinkedServer) {
  open_channel("#jazz", channel_membership::kModeModerated);
  const auto mona = online("mona", 1, {.level = 2});
  session_registry::AccountId account{};
  account[0] = 1;
  const auto bob = online("bob", 2, {.account = account});
  const auto bob_again = online("bob", 3, {.account = account});  // a second session of the same user
  const auto part = [&](session_registry::SessionHandle who) {
    auto command = command_of(SessionCommandKind::PartChannel, who);
    command.payload = protocol::Bytes::copy_of("#jazz");
    ASSERT_TRUE(frames_of(std::move(command)).has_value());
  };
  join(mona, "#jazz", true);
  join(bob, "#jazz", true);
  // The links count users: bob's second session coming and going is no news to them, his last
  // session leaving is.
  join(bob_again, "#jazz", true);
  part(bob);
  part(bob_again);
  // The two flags: channel operator, voiced.
  EXPECT_EQ(take_relayed(), (std::vector<std::string>{"membership|1|#jazz|mona|10", "membership|1|#jazz|bob|00",
                                                      "membership|0|#jazz|bob|00"}));
}

TEST_F(RosterArmsTest, SettingsThatTookEffectGoToEveryLinkedServer) {
  open_channel("#jazz");
  const auto mona = online("mona", 1, {.level = 2});
  join(mona, "#jazz");
  auto setting = [&](SessionCommandKind kind, std::vector<std::string> words) {
    (void)frames_of(worded(kind, mona, words));
    return take_relayed();
  };
  using K = SessionCommandKind;
  EXPECT_EQ(setting(K::SetChannelLimit, {"#jazz", "50"}), std::vector<std::string>{"payload|826|mona|#jazz 50|all"});
  EXPECT_TRUE(setting(K::SetChannelLimit, {"#jazz", "50"}).empty());  // unchanged
  EXPECT_EQ(setting(K::SetChannelLevel, {"#jazz", "2"}), std::vector<std::string>{"payload|823|mona|#jazz 2|all"});
  EXPECT_EQ(setting(K::ChannelMode, {"#jazz", "+m"}), std::vector<std::string>{"payload|10209|mona|#jazz +m|all"});
  EXPECT_TRUE(setting(K::ChannelMode, {"#jazz", "+m"}).empty());
  EXPECT_EQ(setting(K::ChannelTopic, {"#jazz", "new"}), std::vector<std::string>{"payload|410|mona|#jazz new|all"});
}

TEST_F(RosterArmsTest, ChannelTextGoesOnceToEachServerHoldingMembers) {
  open_channel("#jazz");
  const auto bob = online("bob", 1);
  join(bob, "#jazz");
  EXPECT_EQ(say(bob, "#jazz", "alone"), std::vector<std::string>{});
  EXPECT_EQ(take_relayed(), std::vector<std::string>{"channel|402|bob|#jazz alone|"});  // nobody linked: no server

  for (int i = 0; i < 50; ++i) remote("far" + std::to_string(i), 1, 7);
  remote("near", 2, 9);
  // A third server whose users are in no channel hears nothing.
  record_linked_user("elsewhere", 3, 11);
  EXPECT_EQ(say(bob, "#jazz", "hello all"), std::vector<std::string>{});
  EXPECT_EQ(take_relayed(), std::vector<std::string>{"channel|402|bob|#jazz hello all|7,9"});
}


TEST_F(RosterArmsTest, TheMemberListNamesEachUserOnceAndHidesTheCloakedFromUsers) {
  open_channel("#jazz");
  open_channel("#empty");
  session_registry::AccountId account{};
  account[0] = 1;
  const auto alice = online("alice", 1, {.account = account});
  const auto ghost = online("Ghost", 2, {.level = 2});
  const auto mona = online("mona", 3, {.level = 2});
  const auto alice_again = online("alice", 4, {.account = account});  // a second session of hers
  join(alice, "#jazz");
  join(ghost, "#jazz");
  join(alice_again, "#jazz");
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#jazz").members.at(1).cloaked = true;
  }));
  remote("ALICE", 1, 7);  // listed here already, twice, in other letters
  remote("far", 1, 7);
  remote("shade", 2, 9, true);  // cloaked
  const auto names = [&](session_registry::SessionHandle who, std::string_view channel) {
    auto command = command_of(SessionCommandKind::ChannelUserList, who);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of(channel)}};
    return frames_of(std::move(command));
  };
  EXPECT_EQ(names(alice, "#jazz"), (std::vector<std::string>{"825 #jazz alice 0 0", "825 #jazz far 0 4", "830 "}));
  EXPECT_EQ(names(mona, "#jazz"), (std::vector<std::string>{"825 #jazz alice 0 0", "825 #jazz Ghost 0 0",
                                                             "825 #jazz far 0 4", "825 #jazz shade 0 4", "830 "}));
  EXPECT_EQ(names(mona, "#empty"), std::vector<std::string>{"830 "});
}

// The voice step answers one outcome per target it was given; an answer whose lists differ in
// length is taken as far as both go, and nothing is made up for the rest.
TEST_F(RosterArmsTest, AVoiceAnswerIsTakenAsFarAsItsOutcomesGo) {
  open_channel("#jazz", channel_membership::kModeModerated);
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  const auto carl = online("carl", 3);
  const auto dave = online("dave", 4);
  for (auto who : {mona, bob, carl, dave}) join(who, "#jazz");
  drain();
  using Code = channel_list::VoiceOutcomeCode;
  struct Case {
    const char* what;
    bool take;
    std::vector<std::string> targets;
    std::vector<Code> outcomes;
    std::vector<std::string> reply;
    std::vector<std::size_t> told;  // the sessions told of a change of their own voice
    bool took = false;              // the change took an order: only then it goes to the links
  };
  const Case cases[] = {
      {"three targets, two outcomes", false, {"bob", "carl", "dave"}, {Code::NotNeeded, Code::InvalidName},
       {"404 bob already can speak in channel #jazz.", "404 Invalid user name: carl"}, {}, false},
      {"a change for the first of two", false, {"bob", "carl"}, {Code::Changed}, {}, {1}, true},
      {"more outcomes than targets", true, {"dave"}, {Code::NotVoiced, Code::KeptStaff, Code::NotVoiced},
       {"404 dave already can't speak in channel #jazz."}, {}, false},
      {"no outcome at all", false, {"bob", "carl"}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words{"#jazz"};
    words.insert(words.end(), c.targets.begin(), c.targets.end());
    auto command = worded(SessionCommandKind::ChannelVoiceChange, mona, words, static_cast<std::uint8_t>(c.take ? 1 : 0));
    command.message_type = c.take ? 10212 : 10211;
    channel_list::VoiceChangeResult changed;
    changed.name = "#jazz";
    changed.targets = c.targets;
    changed.outcomes = c.outcomes;
    if (c.took) changed.taken = protocol::ChangeOrder{1, "here"};
    const auto answer = rt::block_on(runtime, answer_channel_voice_change(frame(), std::move(command), changed));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(frame_texts(*answer), c.reply);
    for (std::size_t n = 1; n <= 3; ++n) {
      const auto own = queued(n);
      const bool told = std::ranges::find(c.told, n) != c.told.end();
      EXPECT_EQ(holds(own, "404 Operator mona gave you permission to speak on channel #jazz."), told)
          << n << ::testing::PrintToString(own);
    }
    drain();
    // The command went to the links only when it took an order, whatever its outcomes.
    EXPECT_EQ(take_relayed().size(), c.took ? 1U : 0U);
  }
}

// One operator command reports each target in its turn: the operators hear of every change, the
// actor of every refusal, in target order; an actor who hides errors hears nothing, and the rest
// is told all the same.
TEST_F(RosterArmsTest, OperatorChangesAreReportedTargetByTarget) {
  open_channel("#jazz");
  const auto mona = online("mona", 1, {.level = 2});
  online("adam", 2, {.level = 3});  // hears the operators' notices
  const auto quiet = online("quiet", 3, {.level = 2, .hides_error = true});
  const auto bob = online("bob", 4);
  const auto carl = online("carl", 5);
  const auto dave = online("dave", 6);
  for (auto who : {bob, carl, dave}) join(who, "#jazz");
  ASSERT_EQ(op(mona, false, {"#jazz", "carl"}), std::vector<std::string>{});
  drain();
  (void)take_relayed();
  const auto count_text = [](const std::vector<std::string>& frames, std::string_view text) {
    return std::ranges::count_if(frames, [&](const std::string& f) { return f.find(text) != std::string::npos; });
  };

  EXPECT_EQ(op(mona, false, {"#jazz", "bob", "carl", "dave", "ChanServ"}),
            (std::vector<std::string>{"404 carl is already an operator on channel #jazz.",
                                      "404 Invalid user name: ChanServ"}));
  const auto heard = queued(1);
  EXPECT_EQ(count_text(heard, "mona opped bob on channel #jazz."), 1) << ::testing::PrintToString(heard);
  EXPECT_EQ(count_text(heard, "mona opped dave on channel #jazz."), 1);
  EXPECT_EQ(count_text(heard, "opped carl"), 0);
  EXPECT_EQ(take_relayed().size(), 1U);
  drain();

  EXPECT_EQ(op(quiet, true, {"#jazz", "bob", "ghost"}), std::vector<std::string>{});
  EXPECT_EQ(count_text(queued(1), "quiet deopped bob on channel #jazz."), 1);
  EXPECT_EQ(count_text(queued(3), "You are no longer operator on channel #jazz."), 1);
}
}  // namespace roster_arms_tests
}  // namespace korvane::command_execution::testing

// The channel moderation arms over a channel list service on the fixture's main database, with a
// recording link broadcaster: kicks by each kind of actor against each kind of target, a target
// with two sessions; channel bans added, listed, lifted and cleared; emotes and the operators'
// texts; the services' kick verb; and the in-chat help and point words.

#include "moderation_arms_fixture.hpp"

namespace korvane::command_execution::testing {
namespace moderation_arms_tests {

TEST_F(ModerationArmsTest, WhoMayKickWhom) {
  // #lobby at level 0 with "uop" and "uop2" listed as operators; #high, with "uop" listed, whose
  // level is raised to 3 once its members are in.
  open_channel("#lobby", 0, 0);
  open_channel("#high");
  ASSERT_TRUE(runtime_context.channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#lobby").operators = {"uop", "uop2"};
    state.channels.at("#high").operators = {"uop"};
  }));
  const auto uop = online("uop", 1);
  const auto uop2 = online("uop2", 2);
  const auto bob = online("bob", 3);
  const auto mona = online("mona", 4, {.level = 2});
  const auto mike = online("mike", 5, {.level = 2});
  const auto eve = online("eve", 6, {.level = 4});
  const auto lee = online("lee", 7, {.level = 0});
  for (auto who : {uop, uop2, bob, mona, mike, eve, lee}) join(who, "#lobby");
  for (auto who : {uop, mona}) join(who, "#high");
  ASSERT_TRUE(runtime_context.channels->registry.state->with(
      [](channel_membership::ChannelRegistryState& state) { state.channels.at("#high").min_level = 3; }));
  drain();

  struct Case {
    const char* what;
    SessionHandle actor;
    std::string channel;
    std::string target;
    const char* answer;  // the actor's notice, or null for a kick carried out
  };
  const Case cases[] = {
      {"a plain member may not", bob, "#lobby", "lee", "404 permission denied"},
      {"a User operator against another User operator", uop, "#lobby", "uop2", "404 permission denied"},
      {"a Moderator against an Elite", mona, "#lobby", "eve", "404 permission denied"},
      {"a Moderator against a Moderator", mona, "#lobby", "mike", "404 permission denied"},
      {"oneself", mona, "#lobby", "mona", "404 permission denied"},
      // The channel's level (3) is above the Moderator's, so mona is no operator of #high; a User
      // operator still may not kick a user of a higher level.
      {"a User operator against a Moderator below the channel's level", uop, "#high", "mona",
       "404 permission denied"},
      {"an online user not in the channel", eve, "#high", "bob", "404 No such user"},
      {"an unknown user", mona, "#lobby", "nobody", "404 No such user"},
      {"an unknown channel", mona, "#none", "bob", "404 no such channel"},
      {"a User operator against a plain User", uop, "#lobby", "bob", nullptr},
      {"a Moderator against a Leech", mona, "#lobby", "lee", nullptr},
      {"an Elite against a Moderator", eve, "#lobby", "mike", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = kick(c.actor, {c.channel, c.target, "bye"});
    ASSERT_TRUE(answer.has_value());
    if (c.answer != nullptr) {
      EXPECT_EQ(*answer, (std::vector<std::string>{c.answer}));
      EXPECT_TRUE(take_relayed().empty());
      continue;
    }
    EXPECT_TRUE(answer->empty());
    EXPECT_FALSE(in_channel(c.target, c.channel));
    const auto relayed = take_relayed();
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.back(), "payload|829|" + std::string(c.actor == uop ? "uop" : c.actor == mona ? "mona" : "eve") +
                                  "|" + c.channel + " " + c.target + " bye|all");
  }
  // The kicked user saw the notice and then its part; the members saw the notice and the leave.
  const auto bobs = queued(2);
  EXPECT_TRUE(holds_text(bobs, "uop kicked bob out of channel #lobby: bye"));
  EXPECT_TRUE(holds(bobs, "401 #lobby"));
  EXPECT_TRUE(holds_text(queued(6), "407 #lobby bob"));
}

// The guild peers saw a member's join; a kick here, of a user here or of a linked server's
// member, is its part for them too. A refused kick tells them nothing.
TEST_F(ModerationArmsTest, AKickedMemberLeavesTheChannelForTheGuildPeers) {
  open_channel("#lobby");
  record_guild_membership();
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  for (auto who : {mona, bob}) join(who, "#lobby");
  ASSERT_NO_FATAL_FAILURE(seat_linked_member("far", "#lobby"));
  drain();
  guild.clear();

  struct Case {
    const char* what;
    SessionHandle actor;
    std::string target;
    std::vector<std::string> guild;
  };
  const std::vector<Case> cases = {
      {"a refused kick", bob, "mona", {}},
      {"a user here", mona, "bob", {"parted bob #lobby"}},
      {"a linked server's member", mona, "far", {"parted far #lobby"}},
      {"one no longer in the channel", mona, "far", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kick(c.actor, {"#lobby", c.target, "bye"}).has_value());
    EXPECT_EQ(std::exchange(guild, {}), c.guild);
  }
}

TEST_F(ModerationArmsTest, AKickTakesOutEverySessionEvenOneThatCannotBeShownItsPart) {
  const std::string sunny = "#\xe2\x98\x80";  // no CP932 form
  open_channel(sunny);
  const auto mona = online("mona", 1, {.level = 2, .utf8 = true});
  session_registry::AccountId account{};  // a registered user may be logged in twice
  account[0] = 7;
  const auto bob_utf8 = online("bob", 2, {.utf8 = true, .account = account});
  const auto bob_cp932 = online("bob", 3, {.account = account});
  join(mona, sunny);
  join(bob_utf8, sunny);
  add_member(bob_cp932, "bob", sunny, false);
  drain();

  auto command = worded(SessionCommandKind::ChannelKick, mona, {sunny, "bob"});
  command.utf8 = true;
  const auto answer = frames_of(std::move(command));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->empty());
  EXPECT_FALSE(in_channel("bob", sunny));
  EXPECT_TRUE(holds(queued(1), "401 " + sunny));
  EXPECT_TRUE(queued(2).empty());  // neither the notice nor the part has a CP932 form
  EXPECT_TRUE(holds(written(), "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-kick recipients=1"));
  // The links hear the user's part once, after the last session left, and the kick once.
  EXPECT_EQ(take_relayed(), (std::vector<std::string>{"membership|0|" + sunny + "|bob|00",
                                                      "payload|829|mona|" + sunny + " bob|all"}));
}

TEST_F(ModerationArmsTest, ChannelBansAreChangedListedAndEnforced) {
  open_channel("#lobby");
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2, {.ipv4 = std::array<std::uint8_t, 4>{1, 2, 3, 4}});
  const auto carl = online("carl", 3);
  join(mona, "#lobby");
  join(carl, "#lobby");

  struct Step {
    const char* what;
    SessionHandle actor;
    std::uint8_t kind;
    std::vector<std::string> words;
    std::vector<std::string> answer;
    bool relayed;
  };
  const Step steps[] = {
      {"a ban without its user", mona, 1, {"#lobby"}, {"404 wrong number of arguments"}, false},
      {"a ban by a plain member", carl, 1, {"#lobby", "bob"}, {"404 permission denied"}, false},
      {"a ban in no channel", mona, 1, {"#none", "bob"}, {"404 channel ban failed: no such channel"}, false},
      {"an unban in no channel", mona, 2, {"#none", "bob"}, {"404 channel unban failed: no such channel"}, false},
      {"a list of no channel", mona, 0, {"#none"}, {"404 no such channel"}, false},
      {"an empty list", mona, 0, {"#lobby"}, {"420 #lobby"}, false},
      {"nothing to clear", mona, 3, {"#lobby"}, {"404 There are no bans on this channel."}, false},
      {"a plain name", mona, 1, {"#lobby", "Bob"}, {}, true},
      {"the same name in other letters", mona, 1, {"#lobby", "bob!*"}, {"404 already banned"}, false},
      {"an address that constrains nothing", mona, 1, {"#lobby", "*.*.*.*"}, {}, true},
      {"an address pattern", mona, 1, {"#lobby", "10.0.0.*"}, {}, true},
      {"the list", mona, 0, {"#lobby"}, {"421 #lobby Bob!*", "421 #lobby *!*", "421 #lobby *!10.0.0.*", "420 #lobby"}, false},
      // The unban takes the typed name through the same form as the ban.
      {"an unban by the plain name", mona, 2, {"#lobby", "bob"}, {}, true},
      {"an unban of nothing", mona, 2, {"#lobby", "bob"}, {"404 not banned"}, false},
      {"a ban by the address of a user here", mona, 4, {"#lobby", "BOB"}, {}, true},
      {"a ban by the address of an offline user", mona, 4, {"#lobby", "zed"}, {"404 user zed is not online"}, false},
      {"a ban by the address of a user without one", mona, 4, {"#lobby", "carl"}, {"404 user carl is not online"}, false},
      {"the list after", mona, 0, {"#lobby"}, {"421 #lobby *!*", "421 #lobby *!10.0.0.*", "421 #lobby *!1.2.3.4", "420 #lobby"}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto answer = ban(step.actor, step.kind, step.words);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, step.answer);
    EXPECT_EQ(take_relayed().size(), step.relayed ? 1U : 0U);
  }
  // The address ban keeps bob out.
  auto refused = command_of(SessionCommandKind::JoinChannel, bob);
  refused.payload = protocol::Bytes::copy_of("#lobby");
  const auto join_answer = frames_of(std::move(refused));
  ASSERT_TRUE(join_answer.has_value());
  EXPECT_FALSE(in_channel("bob", "#lobby"));

  // In a channel (an in-chat listing) the entries are lines there, ended by ".".
  auto in_chat = worded(SessionCommandKind::ChannelBan, mona, {"#lobby"}, 0);
  in_chat.message_type = 420;
  in_chat.notice_target = protocol::ChannelNoticeTarget{"#lobby"};
  const auto lines = frames_of(std::move(in_chat));
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"403 #lobby Server *!*", "403 #lobby Server *!10.0.0.*",
                                              "403 #lobby Server *!1.2.3.4", "403 #lobby Server ."}));

  ASSERT_EQ(ban(mona, 3, {"#lobby"}), std::vector<std::string>{});
  EXPECT_EQ(take_relayed(), (std::vector<std::string>{"payload|424|mona|#lobby|all"}));
  EXPECT_EQ(ban(mona, 0, {"#lobby"}), (std::vector<std::string>{"420 #lobby"}));
}

TEST_F(ModerationArmsTest, EmotesReachTheMembersAndOperatorTextsOnlyTheOperators) {
  open_channel("#lobby", channel_membership::kModeModerated);
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  const auto carl = online("carl", 3);
  const auto muted = online("muted", 4);
  for (auto who : {mona, bob, carl, muted}) join(who, "#lobby");
  ASSERT_TRUE(registry->set_session_muzzled(muted, false, true).has_value());
  drain();

  // A moderated channel does not stop an emote, and it goes to the links.
  EXPECT_EQ(send(SessionCommandKind::ChannelEmote, carl, {"#lobby", "waves"}, 824), std::vector<std::string>{});
  EXPECT_TRUE(holds(queued(0), "824 #lobby carl waves"));
  EXPECT_TRUE(holds(queued(1), "824 #lobby carl waves"));
  // Rich text is refused before it reaches anyone or the links.
  (void)take_relayed();
  EXPECT_EQ(send(SessionCommandKind::ChannelEmote, carl, {"#lobby", "{\\rtf1 waves}"}, 824), std::vector<std::string>{});
  EXPECT_FALSE(holds_text(queued(0), "rtf"));
  EXPECT_FALSE(holds_text(queued(1), "rtf"));
  EXPECT_TRUE(take_relayed().empty());
  const CommandCase cases[] = {
      {"an emote with nothing", SessionCommandKind::ChannelEmote, carl, {"", ""}, {"404 wrong number of arguments"}},
      {"an emote of two bytes", SessionCommandKind::ChannelEmote, carl, {"#lobby", "hi"}, {}},
      {"an emote to a channel one is not in", SessionCommandKind::ChannelEmote, carl, {"#else", "waves"}, {}},
      {"a muzzled emote", SessionCommandKind::ChannelEmote, muted, {"#lobby", "waves"}, {"404 You are muzzled"}},
      {"operators' say from a member", SessionCommandKind::ChannelWallop, bob, {"#lobby", "psst"},
       {"404 permission denied"}},
      {"operators' say to no channel", SessionCommandKind::ChannelWallop, mona, {"#none", "psst"},
       {"404 no such channel"}},
      {"operators' emote without a text", SessionCommandKind::ChannelOperatorEmote, mona, {"#lobby", ""},
       {"404 wrong number of arguments"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(c.kind, c.actor, c.words, 0), c.answer);
  }
  drain();
  (void)take_relayed();

  EXPECT_EQ(send(SessionCommandKind::ChannelOperatorEmote, mona, {"#lobby", "Ops only"}, 8118),
            std::vector<std::string>{});
  EXPECT_TRUE(holds_text(queued(0), "Ops only"));
  EXPECT_TRUE(queued(1).empty());
  EXPECT_TRUE(queued(2).empty());
  EXPECT_EQ(take_relayed(), (std::vector<std::string>{"channel|8118|mona|#lobby Ops only|all"}));
  // Without a letter that has a case the operators' emote is not sent; the say is.
  EXPECT_EQ(send(SessionCommandKind::ChannelOperatorEmote, mona, {"#lobby", "123 !"}, 8118), std::vector<std::string>{});
  EXPECT_TRUE(take_relayed().empty());
  EXPECT_EQ(send(SessionCommandKind::ChannelWallop, mona, {"#lobby", "123 !"}, 10208), std::vector<std::string>{});
  EXPECT_EQ(take_relayed().size(), 1U);
}

// The kick verb of ChanServ and OperServ is message 829 with the service's notices: the same
// refusals, change and relay; typed without its arguments it gets the kick's own answer; a
// message no command takes answers nothing.
TEST_F(ModerationArmsTest, TheServicesKickVerbIsTheKickMessage) {
  open_channel("#lobby");
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  const auto carl = online("carl", 3);
  for (auto who : {mona, bob, carl}) join(who, "#lobby");
  drain();
  const auto tell = [&](SessionHandle who, const std::string& service, const std::string& text) {
    auto command = command_of(SessionCommandKind::PrivateMessage, who);
    command.request =
        open_nap_session::CommandRequest{{protocol::Bytes::copy_of(service), protocol::Bytes::copy_of(text)}};
    command.payload = protocol::Bytes::copy_of(service + " " + text);
    command.message_type = 205;
    return frames_of(std::move(command));
  };
  struct Case {
    const char* what;
    SessionHandle actor;
    std::string service;
    std::string text;
    std::vector<std::string> answer;
    const char* kicked;  // the user taken out, or null
  };
  const Case cases[] = {
      {"a member through ChanServ", bob, "ChanServ", "kick #lobby carl rude", {"205 ChanServ permission denied"}, nullptr},
      {"a member through OperServ", bob, "OperServ", "kick #lobby carl rude", {"205 OperServ permission denied"}, nullptr},
      {"no such channel", mona, "ChanServ", "kick #none carl rude", {"205 ChanServ no such channel"}, nullptr},
      {"without arguments", mona, "ChanServ", "kick", {"205 ChanServ wrong number of arguments"}, nullptr},
      {"a Moderator through ChanServ", mona, "ChanServ", "kick #lobby carl rude", {}, "carl"},
      {"a Moderator through OperServ", mona, "OperServ", "kick #lobby bob rude", {}, "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tell(c.actor, c.service, c.text), c.answer);
    const auto relayed = take_relayed();
    if (c.kicked == nullptr) {
      EXPECT_TRUE(relayed.empty()) << ::testing::PrintToString(relayed);
      continue;
    }
    EXPECT_FALSE(in_channel(c.kicked, "#lobby"));
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.back(), "payload|829|mona|#lobby " + std::string(c.kicked) + " rude|all");
  }
  NestedOrigin origin{mona, false, command_of(SessionCommandKind::PrivateMessage).client_address,
                      protocol::NoticeTarget(ServiceNick::ChanServ)};
  const auto unknown = rt::block_on(
      runtime, execute_translated_message(frame(), std::move(origin),
                                          TranslatedMessage{9999, protocol::Bytes::copy_of("#lobby bob")}));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());
  EXPECT_TRUE(in_channel("mona", "#lobby"));
}

TEST_F(ModerationArmsTest, TheInChatHelpAndPointWordsAnswerInTheChannel) {
  open_channel("#lobby");
  runtime_context.database = db();
  rebuild();
  const auto bob = online("bob", 1);
  const auto carl = online("carl", 2);
  join(bob, "#lobby");
  drain();
  struct Case {
    const char* text;
    SessionHandle who;
    bool answered;
  };
  const Case cases[] = {
      {">help", bob, true}, {">", bob, true}, {"> motd", bob, true}, {">raw", bob, true},
      {">HELP", bob, true}, {">help", carl, false},  // not a member: nothing
      {">point", bob, true}, {">point", carl, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto answer = say(c.who, "#lobby", c.text);
    ASSERT_TRUE(answer.has_value());
    if (!c.answered) {
      EXPECT_TRUE(answer->empty());
      continue;
    }
    ASSERT_FALSE(answer->empty());
    for (const auto& line : *answer) EXPECT_TRUE(line.starts_with("403 #lobby Server ")) << line;
  }
  const auto help = say(bob, "#lobby", ">help");
  ASSERT_TRUE(help.has_value() && !help->empty());
  EXPECT_EQ(help->back(), "403 #lobby Server .");
  // No member heard the sender's command.
  EXPECT_TRUE(queued(0).empty());
}

}  // namespace moderation_arms_tests
}  // namespace korvane::command_execution::testing

// The channel arms that end and make channels and let users in: drop, clear and create, told to
// the guild peers and the links; invitations, the join by number and the forgetting.

#include "moderation_arms_fixture.hpp"

namespace korvane::command_execution::testing {
namespace moderation_arms_tests {

// A clear here takes every member out, those here and those of linked servers: each is a part
// for the guild peers. A drop tells them nothing, as a linked server's drop does not.
TEST_F(ModerationArmsTest, AClearPartsEveryMemberForTheGuildPeers) {
  record_guild_membership();
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  struct Case {
    SessionCommandKind kind;
    std::uint16_t type;
    std::string channel;
    bool parted;
  };
  const std::vector<Case> cases = {{SessionCommandKind::ClearChannel, 820, "#lobby", true},
                                   {SessionCommandKind::DropChannel, 10207, "#plaza", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    open_channel(c.channel);
    join(bob, c.channel);
    ASSERT_NO_FATAL_FAILURE(seat_linked_member("far" + c.channel.substr(1), c.channel));
    drain();
    guild.clear();
    EXPECT_EQ(send(c.kind, mona, {c.channel, "tidy"}, c.type), std::vector<std::string>{});
    const std::vector<std::string> parts{"parted bob " + c.channel,
                                         "parted far" + c.channel.substr(1) + " " + c.channel};
    EXPECT_EQ(std::exchange(guild, {}), c.parted ? parts : std::vector<std::string>{});
  }
}

TEST_F(ModerationArmsTest, DropClearAndCreate) {
  open_channel("#lobby");
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  join(mona, "#lobby");
  join(bob, "#lobby");
  drain();

  const CommandCase refusals[] = {
      {"a User drops", SessionCommandKind::DropChannel, bob, {"#lobby", "why"}, {"404 permission denied"}},
      {"a drop without a reason", SessionCommandKind::DropChannel, mona, {"#lobby"}, {"404 wrong number of arguments"}},
      {"a clear with an empty reason", SessionCommandKind::ClearChannel, mona, {"#lobby", ""},
       {"404 wrong number of arguments"}},
      {"a clear of no channel", SessionCommandKind::ClearChannel, mona, {"#none", "why"}, {"404 no such channel"}},
      {"a User creates", SessionCommandKind::CreateChannel, bob, {"#club"}, {"404 permission denied"}},
      {"a name of 33 bytes", SessionCommandKind::CreateChannel, mona, {"#" + std::string(32, 'x')},
       {"404 Invalid arguments"}},
      {"a name with a line feed", SessionCommandKind::CreateChannel, mona, {"#a\nb"}, {"404 Invalid arguments"}},
      {"creating one that is there", SessionCommandKind::CreateChannel, mona, {"#lobby"}, {}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(c.kind, c.actor, c.words, 0), c.answer);
    EXPECT_TRUE(channel_exists("#lobby"));
    EXPECT_TRUE(in_channel("bob", "#lobby"));
  }
  EXPECT_TRUE(take_relayed().empty());

  // A clear takes every member out and keeps the channel.
  EXPECT_EQ(send(SessionCommandKind::ClearChannel, mona, {"#lobby", "tidy"}, 820), std::vector<std::string>{});
  EXPECT_FALSE(in_channel("bob", "#lobby"));
  EXPECT_FALSE(in_channel("mona", "#lobby"));
  EXPECT_TRUE(holds(queued(1), "401 #lobby"));
  EXPECT_EQ(take_relayed(), (std::vector<std::string>{"payload|820|mona|#lobby tidy|all"}));

  // A created channel is registered: stored, and there after a restart's load.
  EXPECT_EQ(send(SessionCommandKind::CreateChannel, mona, {"club"}, 8114), std::vector<std::string>{});
  EXPECT_TRUE(channel_exists("#club"));
  EXPECT_EQ(take_relayed(), (std::vector<std::string>{"payload|8114|mona|#club|all"}));
  const auto stored = channel::load_registered_channels(db());
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(std::ranges::any_of(stored->channels, [](const auto& c) { return c.name == "#club"; }));

  // A drop tells the links of each member's departure, then relays itself; a registered channel
  // leaves the store.
  join(mona, "#club");
  join(bob, "#club");
  EXPECT_EQ(send(SessionCommandKind::DropChannel, mona, {"#club", "closing"}, 10207), std::vector<std::string>{});
  EXPECT_FALSE(channel_exists("#club"));
  const auto relayed = take_relayed();
  ASSERT_EQ(relayed.size(), 3U);
  EXPECT_TRUE(relayed[0].starts_with("membership|") && relayed[0].find("|#club|mona|") != std::string::npos);
  EXPECT_TRUE(relayed[1].starts_with("membership|") && relayed[1].find("|#club|bob|") != std::string::npos);
  EXPECT_EQ(relayed[2], "payload|10207|mona|#club closing|all");
  const auto after = channel::load_registered_channels(db());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(std::ranges::any_of(after->channels, [](const auto& c) { return c.name == "#club"; }));
}

TEST_F(ModerationArmsTest, AnInvitationLetsTheUserJoinByNumberUntilForgotten) {
  open_channel("#lobby");
  open_channel("#high", 0, 3);
  const auto mona = online("mona", 1, {.level = 2});
  const auto bob = online("bob", 2);
  const auto carl = online("carl", 3);
  join(mona, "#lobby");
  join(carl, "#lobby");
  drain();

  struct Case {
    const char* what;
    SessionHandle actor;
    std::vector<std::string> words;
    std::vector<std::string> answer;
  };
  const Case refusals[] = {
      {"without the user", carl, {"#lobby"}, {"404 wrong number of arguments"}},
      {"to no channel", carl, {"#none", "bob"}, {"404 no such channel"}},
      {"a User outside the channel", bob, {"#lobby", "carl"}, {"404 permission denied"}},
      {"below the channel's level", mona, {"#high", "bob"}, {"404 permission denied"}},
      {"an unknown user", carl, {"#lobby", "zed"}, {"404 No such user"}},
      {"a member already, named as typed", carl, {"#lobby", "MONA"}, {"404 MONA is already in channel #lobby."}},
      {"a name no channel can have", carl, {"#" + std::string(32, 'x'), "bob"}, {}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(SessionCommandKind::ChannelInvite, c.actor, c.words, 10210), c.answer);
  }
  EXPECT_TRUE(queued(1).empty());

  EXPECT_EQ(send(SessionCommandKind::ChannelInvite, carl, {"#lobby", "bob"}, 430), std::vector<std::string>{});
  EXPECT_EQ(queued(1), (std::vector<std::string>{"404 You were invited to channel #lobby by carl",
                                                 "430 carl #lobby \"\" 0 0"}));
  auto by_number = command_of(SessionCommandKind::JoinChannel, bob);
  by_number.payload = protocol::Bytes::copy_of("1");
  const auto joined = frames_of(std::move(by_number));
  ASSERT_TRUE(joined && !joined->empty());
  EXPECT_EQ(joined->front(), "405 #lobby");
  // The invitation served that join and is gone.
  EXPECT_FALSE(context->invitations->find("bob", channel_invitations::Clock::now()).has_value());

  // Forgotten: the number is only a number again.
  auto forget = command_of(SessionCommandKind::ForgetChannelInvitation, carl);
  EXPECT_EQ(frames_of(std::move(forget)), std::vector<std::string>{});
  EXPECT_EQ(send(SessionCommandKind::ChannelInvite, mona, {"#high", "carl"}, 430), (std::vector<std::string>{"404 permission denied"}));
  (void)send(SessionCommandKind::ChannelInvite, mona, {"#lobby", "bob"}, 430);  // a member already
  auto bob_forgets = command_of(SessionCommandKind::ForgetChannelInvitation, bob);
  EXPECT_EQ(frames_of(std::move(bob_forgets)), std::vector<std::string>{});
  EXPECT_FALSE(context->invitations->find("bob", channel_invitations::Clock::now()).has_value());
}

// A Moderator outside the channel may invite; a user here hears of it on every session, a user
// of a linked server through exactly the server that holds it, with the command as received.
TEST_F(ModerationArmsTest, AnInvitationReachesEverySessionHereOrTheOneServerThere) {
  open_channel("#lobby");
  const auto mike = online("mike", 1, {.level = 2});
  session_registry::AccountId account{};
  account[0] = 7;
  online("bob", 2, {.account = account});
  online("bob", 3, {.account = account});
  drain();
  EXPECT_EQ(send(SessionCommandKind::ChannelInvite, mike, {"#lobby", "bob"}, 10210), std::vector<std::string>{});
  const std::vector<std::string> invited{"404 You were invited to channel #lobby by mike", "430 mike #lobby \"\" 0 0"};
  EXPECT_EQ(queued(1), invited);
  EXPECT_EQ(queued(2), invited);
  EXPECT_TRUE(take_relayed().empty());

  ASSERT_TRUE(runtime_context.remote_users
                  ->record_remote_server({.server_id = 7, .name = "far.example", .owning_link = 1})
                  .has_value());
  record_linked_user("far", 1, 7);
  EXPECT_EQ(send(SessionCommandKind::ChannelInvite, mike, {"#lobby", "far"}, 10210), std::vector<std::string>{});
  EXPECT_EQ(take_relayed(), std::vector<std::string>{"channel|10210|mike|#lobby far|7"});
  EXPECT_FALSE(context->invitations->find("far", channel_invitations::Clock::now()).has_value());
}

// A drop whose channel has no form in the links' encoding is made and told to the members; only
// the relay of the command is left out.
TEST_F(ModerationArmsTest, ADropTheLinksCannotNameIsMadeWithoutItsRelay) {
  const std::string sax = "#\xf0\x9f\x8e\xb7";  // no CP932 form
  open_channel(sax);
  const auto mona = online("mona", 1, {.level = 2, .utf8 = true});
  const auto bob = online("bob", 2, {.utf8 = true});
  add_member(mona, "mona", sax, true);
  add_member(bob, "bob", sax, true);
  auto command = worded(SessionCommandKind::DropChannel, mona, {sax, "closing"});
  command.message_type = 10207;
  command.utf8 = true;
  EXPECT_EQ(frames_of(std::move(command)), std::vector<std::string>{});
  EXPECT_FALSE(channel_exists(sax));
  EXPECT_FALSE(in_channel("bob", sax));
  EXPECT_TRUE(holds(queued(1), "401 " + sax));
  const auto relayed = take_relayed();
  EXPECT_FALSE(std::ranges::any_of(relayed, [](const std::string& line) { return line.starts_with("payload|10207"); }))
      << ::testing::PrintToString(relayed);
}

// An invitation leads only into a channel that still exists: one dropped since is refused, and a
// Moderator, who could make a channel by joining it, does not bring it back.
TEST_F(ModerationArmsTest, AnInvitationIntoAChannelDroppedSinceMakesNothing) {
  const auto mona = online("mona", 1, {.level = 2});
  const auto mike = online("mike", 2, {.level = 2});
  EXPECT_EQ(send(SessionCommandKind::CreateChannel, mona, {"club"}, 8114), std::vector<std::string>{});
  join(mona, "#club");
  EXPECT_EQ(send(SessionCommandKind::ChannelInvite, mona, {"#club", "mike"}, 430), std::vector<std::string>{});
  EXPECT_EQ(send(SessionCommandKind::DropChannel, mona, {"#club", "closing"}, 10207), std::vector<std::string>{});
  ASSERT_FALSE(channel_exists("#club"));
  auto by_number = command_of(SessionCommandKind::JoinChannel, mike);
  by_number.payload = protocol::Bytes::copy_of("1");
  const auto joined = frames_of(std::move(by_number));
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(std::ranges::any_of(*joined, [](const std::string& f) { return f.starts_with("405 "); }));
  EXPECT_FALSE(channel_exists("#club"));
  EXPECT_FALSE(in_channel("mike", "#club"));
}

}  // namespace moderation_arms_tests
}  // namespace korvane::command_execution::testing

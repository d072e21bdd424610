// The channel moderation arms over a channel list service on the fixture's main database, with a
// recording link broadcaster: kicks by each kind of actor against each kind of target, a target
// with two sessions; channel bans added, listed, lifted and cleared; emotes and the operators'
// texts; drop, clear and create; invitations, the join by number and the forgetting; and the
// in-chat help and point words.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "channel_test_support.hpp"
#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "commands/execution/translated_message.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::command_execution::testing {
namespace moderation_arms_tests {

using session_registry::SessionHandle;

bool holds(const std::vector<std::string>& frames, std::string_view frame) {
  return std::ranges::find(frames, frame) != frames.end();
}
bool holds_text(const std::vector<std::string>& frames, std::string_view text) {
  return std::ranges::any_of(frames, [&](const std::string& frame) { return frame.find(text) != std::string::npos; });
}

// One command and the answer it gets.
struct CommandCase {
  const char* what;
  SessionCommandKind kind;
  SessionHandle actor;
  std::vector<std::string> words;
  std::vector<std::string> answer;
};

class ModerationArmsTest : public ChannelArmsFixture {
 protected:
  std::optional<std::vector<std::string>> send(SessionCommandKind kind, SessionHandle actor,
                                                const std::vector<std::string>& words, std::uint16_t type,
                                                std::uint8_t request_kind = 0) {
    auto command = worded(kind, actor, words, request_kind);
    command.message_type = type;
    return frames_of(std::move(command));
  }
  std::optional<std::vector<std::string>> kick(SessionHandle actor, const std::vector<std::string>& words) {
    return send(SessionCommandKind::ChannelKick, actor, words, 829);
  }
  std::optional<std::vector<std::string>> ban(SessionHandle actor, std::uint8_t kind,
                                              const std::vector<std::string>& words) {
    static constexpr std::uint16_t kTypes[] = {420, 422, 423, 424, 8111};
    return send(SessionCommandKind::ChannelBan, actor, words, kTypes[kind], kind);
  }
  bool in_channel(std::string_view user, std::string_view channel) {
    auto member = channel_membership::is_user_in_channel(runtime_context.channels->registry, user, channel);
    return member && *member;
  }
  bool channel_exists(std::string_view channel) {
    auto settings = channel_membership::snapshot_channel_settings(runtime_context.channels->registry, channel);
    return settings && settings->has_value();
  }
  // What the guild is told of members' joins and parts, as "parted bob #lobby".
  void record_guild_membership() {
    runtime_context.guild_channel_membership = [this](std::string_view nick, std::string_view channel, bool joined) {
      guild.push_back(std::string(joined ? "joined " : "parted ") + std::string(nick) + " " + std::string(channel));
    };
    rebuild();
    (void)context->handlers.links.slot->with(
        [this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
  }
  // A user of the linked server far.example (link 1), in the channel by what its server reported.
  void seat_linked_member(const std::string& nick, std::string_view channel) {
    auto server = runtime_context.remote_users->find_remote_server_by_id(7);
    ASSERT_TRUE(server.has_value());
    if (!*server) {
      ASSERT_TRUE(runtime_context.remote_users
                      ->record_remote_server({.server_id = 7, .name = "far.example", .owning_link = 1})
                      .has_value());
    }
    record_linked_user(nick, 1, 7);
    ASSERT_EQ(runtime_context.remote_users->add_remote_user_channel(1, nick, channel),
              remote_user_directory::MembershipChange::Changed);
    ASSERT_TRUE(channel_membership::track_linked_channel_member(runtime_context.channels->registry, 1, channel, true));
  }
  std::vector<std::string> guild;

  // Adds a member entry for a session the way a join would, without the join's frames (a
  // session that could not have joined by itself, for the encoding cases).
  void add_member(SessionHandle handle, std::string_view nick, std::string_view channel, bool utf8) {
    auto snapshot = registry->snapshot_session(handle);
    ASSERT_TRUE(snapshot && *snapshot);
    ASSERT_TRUE(runtime_context.channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      channel_membership::ChannelMember member;
      member.nickname = std::string(nick);
      member.utf8 = utf8;
      member.session = handle;
      member.egress = std::make_shared<const session_registry::UserEgress>((*snapshot)->egress);
      state.channels.at(*channel::channel_key(channel)).members.push_back(std::move(member));
      state.session_channels[handle].insert(*channel::channel_key(channel));
    }));
  }
};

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

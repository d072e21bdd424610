// Channel events of linked servers through the branches the link runtime runs: invitations
// relayed for a linked server's user (430, 10210) and announced (8002), flood muzzles (8028),
// and the voice and operator marks of members (8009, 8010), over a channel list on a temporary
// main.sqlite. This server is a.example (link id 3), linked to b.example (7) with c.example (9)
// behind it; bob (a User) is on b, carol (an Elite) on c.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commands/linked/linked_command_branches.hpp"
#include "linked_channels_fixture.hpp"
#include "state/channels/invitations/pending_invitations.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

constexpr auto kApplied = LinkEventDisposition::Applied;
constexpr auto kConsumed = LinkEventDisposition::Consumed;
constexpr auto kRejected = LinkEventDisposition::Rejected;

class LinkedChannelEvents : public LinkedChannelsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LinkedChannelsTest::SetUp());
    channels = context.server.channels;
    context.invitations = [table = invitations] { return table; };

    erin_first = local("erin", 1);
    erin_second = local("erin", 2, 1, 0, true);
    dan = local("dan", 3);
    opal = local("opal", 4, 2);
    open_channel("#music", 0, 1);
    open_channel("#mod", channel_membership::kModeModerated, 1);
    open_channel("#elite", 0, 4);
    open_channel("#other", 0, 1);
    for (const char* name : {"#music", "#mod"}) {
      join(dan, "dan", name, 1);
      join(opal, "opal", name, 2);
      ASSERT_EQ(directory->add_remote_user_channel(kSession, "bob", name), remote_user_directory::MembershipChange::Changed);
      ASSERT_EQ(directory->add_remote_user_channel(kSession, "carol", name),
                remote_user_directory::MembershipChange::Changed);
    }
    ASSERT_EQ(directory->add_remote_user_channel(kSession, "bob", "#elite"), remote_user_directory::MembershipChange::Changed);
    link_d();
  }

  // A second neighbour, d.example (link id 11): what reaches every link reaches it too.
  void link_d() {
    auto [sender, receiver] = rt::mpsc::unbounded<server_link::LinkOutboundMessage>();
    server_link::LinkSession session = server_link::new_link_session(kSession + 1, std::move(sender));
    session.state = server_link::LinkSessionState::Synchronized;
    server_link::LinkState& state = **link_runtime->link_state().try_lock();
    state.sessions.insert_or_assign("d", std::move(session));
    state.topology.claimed_peer_names.insert("d");
    state.topology.server_name_by_link_id[kD] = "d";
    state.topology.link_id_by_peer_name["d"] = kD;
    state.topology.link_ids_by_peer["d"].insert(kD);
    d_queue.emplace(std::move(receiver));
  }

  // The types and payloads d's link was given.
  std::vector<Sent> sent_to_d() {
    std::vector<Sent> sent;
    while (auto message = d_queue->try_recv()) {
      sent.push_back(Sent{message->frame.type, message->frame.payload.to_string()});
    }
    return sent;
  }

  void open_channel(std::string_view name, std::uint64_t mode, std::uint64_t level) {
    ASSERT_TRUE(channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      record.mode = mode;
      record.min_level = level;
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }

  LinkEventDisposition apply(std::uint16_t type, std::string payload, LinkEventRoute route,
                             std::uint8_t text_flag = 0, std::uint64_t generation = kSession) {
    LinkedCommandBranches branches(context);
    auto event = event_of(type, std::move(payload), route, kB, generation);
    event.text_flag = text_flag;
    switch (type) {
      case 8002: return rt::block_on(runtime_, branches.channel_invitation(event));
      case 8028: return rt::block_on(runtime_, branches.channel_flood_muzzle(event));
      case 8009:
      case 8010: return rt::block_on(runtime_, branches.channel_member_mark(event));
      default: return rt::block_on(runtime_, branches.relayed_user_command(event));
    }
  }

  channel_membership::ChannelSettingsSnapshot settings(std::string_view channel) {
    return **channel_membership::snapshot_channel_settings(channels->registry, channel);
  }

  std::optional<std::string> invited(std::string_view user) {
    return invitations->find(user, channel_invitations::Clock::now());
  }

  // What every local session and the links were given since the last call, dropped.
  void drain() {
    for (std::uint8_t n = 1; n <= 4; ++n) (void)frames_of(n);
    (void)sent_to_b();
    (void)sent_to_d();
    routes->routed.clear();
  }

  static constexpr std::int32_t kD = 11;
  std::optional<server_link::LinkOutboundReceiver> d_queue;
  std::shared_ptr<channel_list::ChannelListService> channels;
  std::shared_ptr<channel_invitations::PendingInvitations> invitations =
      std::make_shared<channel_invitations::PendingInvitations>();
  session_registry::SessionHandle erin_first;
  session_registry::SessionHandle erin_second;
  session_registry::SessionHandle dan;
  session_registry::SessionHandle opal;
};

TEST_F(LinkedChannelEvents, ARelayedInvitationIsShownAndKeptOnlyForAUserHereOutsideTheChannel) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::string payload;  // after the sender
    LinkEventDisposition expected;
    std::optional<std::string> kept;  // erin's invitation afterwards
    std::uint8_t text_flag = 0;
    std::vector<std::string> offered = {};  // what the guild was offered
  };
  const std::vector<Case> cases{
      {"an invitation of a user here", 430, "erin #music", kConsumed, "#music"},
      {"the channel-first form", 10210, "#MUSIC erin", kConsumed, "#music"},
      {"a channel nobody made", 430, "erin #nowhere", kConsumed, std::nullopt},
      {"a name that cannot be a channel's", 430, "erin " + std::string(40, 'x'), kConsumed, std::nullopt},
      {"the inviter's server has not reported it in the channel", 430, "erin #other", kConsumed, std::nullopt},
      {"the channel is above the inviter's level", 430, "erin #elite", kConsumed, std::nullopt},
      {"the invitee is in the channel", 430, "dan #music", kConsumed, std::nullopt},
      {"the invitee is on a linked server", 430, "carol #music", kConsumed, std::nullopt},
      {"nobody has that name: the guild is offered it", 430, "zed #music", kConsumed, std::nullopt, 0,
       {"bob zed #music"}},
      {"one argument", 430, "erin", kRejected, std::nullopt},
      {"a name that is not UTF-8", 430, "erin #mus\xff", kRejected, std::nullopt, 1},
  };
  std::vector<std::string> offered;
  context.guild_channel_invites = [&offered](std::string_view inviter, std::string_view invitee,
                                             std::string_view channel) {
    offered.push_back(std::string(inviter) + " " + std::string(invitee) + " " + std::string(channel));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    invitations->forget("erin", channel_invitations::Clock::now());
    drain();
    offered.clear();
    EXPECT_EQ(apply(c.type, "bob " + c.payload, LinkEventRoute::Relayed, c.text_flag), c.expected);
    EXPECT_EQ(invited("erin"), c.kept);
    EXPECT_EQ(offered, c.offered);
    const std::vector<Sent> shown{{404, "You were invited to channel #music by bob"}, {430, "bob #music \"\" 0 0"}};
    EXPECT_EQ(frames_of(1), c.kept ? shown : std::vector<Sent>{});
    EXPECT_EQ(frames_of(2), c.kept ? shown : std::vector<Sent>{}) << "the second session as the first";
    EXPECT_TRUE(frames_of(3).empty());
    EXPECT_TRUE(sent_to_b().empty()) << "an invitation from a link goes no further";
    EXPECT_TRUE(routes->routed.empty());
  }
}

TEST_F(LinkedChannelEvents, AModeratorOfTheLinkedServerInvitesWithoutBeingInTheChannel) {
  remote_user("mona", 2, kB);
  EXPECT_EQ(apply(430, "mona erin #other", LinkEventRoute::Broadcast), kConsumed);
  EXPECT_EQ(invited("erin"), "#other");
}

TEST_F(LinkedChannelEvents, AnAnnouncedInvitationIsKeptForAUserHereAndReplacesTheOlderOne) {
  struct Case {
    const char* name;
    std::string payload;
    LinkEventRoute route;
    LinkEventDisposition expected;
    std::optional<std::string> kept;  // erin's invitation afterwards
  };
  const std::vector<Case> cases{
      {"routed to this server", "ERIN #music", LinkEventRoute::Direct, kConsumed, "#music"},
      {"a newer one replaces it", "erin #other", LinkEventRoute::Relayed, kConsumed, "#other"},
      {"on the broadcast route it is passed over", "erin #mod", LinkEventRoute::Broadcast, kConsumed, "#other"},
      {"a user of a linked server", "carol #mod", LinkEventRoute::Direct, kConsumed, "#other"},
      {"nobody has that name", "zed #mod", LinkEventRoute::Direct, kConsumed, "#other"},
      {"an empty payload", "", LinkEventRoute::Direct, kRejected, "#other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(8002, c.payload, c.route), c.expected);
    EXPECT_EQ(invited("erin"), c.kept);
    EXPECT_FALSE(invited("carol"));
  }
  EXPECT_TRUE(frames_of(1).empty()) << "an announced invitation shows nothing";
}

TEST_F(LinkedChannelEvents, AFloodMuzzleFromALinkIsToldToTheMembersHere) {
  struct Case {
    const char* name;
    std::string payload;
    LinkEventRoute route;
    LinkEventDisposition expected;
    bool told;
  };
  const std::vector<Case> cases{
      {"broadcast", "#music bob", LinkEventRoute::Broadcast, kConsumed, true},
      {"a further argument is passed over", "#music bob 10", LinkEventRoute::Broadcast, kConsumed, true},
      {"routed: passed over", "#music bob", LinkEventRoute::Direct, kConsumed, false},
      {"a channel nobody made", "#nowhere bob", LinkEventRoute::Broadcast, kConsumed, false},
      {"a channel name of 33 bytes", "#" + std::string(32, 'm') + " bob", LinkEventRoute::Broadcast, kRejected,
       false},
      {"no nick", "#music", LinkEventRoute::Broadcast, kRejected, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drain();
    EXPECT_EQ(apply(8028, c.payload, c.route), c.expected);
    const auto to_dan = frames_of(3);
    if (c.told) {
      ASSERT_EQ(to_dan.size(), 1u);
      EXPECT_NE(to_dan.front().payload.find("Server muzzled bob for flooding"), std::string::npos);
    } else {
      EXPECT_TRUE(to_dan.empty());
    }
    EXPECT_TRUE(sent_to_b().empty());
  }
}

TEST_F(LinkedChannelEvents, AVoiceMarkIsAppliedToTheModeratedChannelAndCorrectedTowardsItsOrigin) {
  remote_user("zoe", 1, kC);
  struct Case {
    const char* name;
    std::string payload;
    LinkEventDisposition expected;
    std::vector<std::string> voices;  // #mod's afterwards
    std::vector<Sent> to_b;
  };
  const std::vector<Case> cases{
      {"a channel that is not moderated", "#music dan 7 1 0", kRejected, {}, {}},
      {"only \"1\" is true", "#mod dan 7 yes 0", kApplied, {}, {}},
      {"nobody of that name", "#mod nobody 7 1 0", kRejected, {}, {}},
      {"a user of a linked server not reported in the channel", "#mod zoe 7 1 0", kRejected, {}, {}},
      {"four arguments", "#mod dan 7 1", kRejected, {}, {}},
      {"a user of a linked server in the channel there", "#mod bob 7 1 0", kApplied, {"bob"}, {}},
      {"a member here", "#mod dan 7 1 0", kApplied, {"bob", "dan"}, {}},
      {"given again", "#mod DAN 7 1 0", kApplied, {"bob", "dan"}, {}},
      {"a take is not applied", "#mod dan 7 0 0", kApplied, {"bob", "dan"}, {}},
      {"a take with a correction asked", "#mod dan 7 0 1", kApplied, {"bob", "dan"}, {{8003, "8009 3 #mod dan 3 1 1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drain();
    EXPECT_EQ(apply(8009, c.payload, LinkEventRoute::Broadcast), c.expected);
    EXPECT_EQ(settings("#mod").voices, c.voices);
    EXPECT_TRUE(settings("#music").voices.empty());
    EXPECT_EQ(sent_to_b(), c.to_b);
    EXPECT_TRUE(sent_to_d().empty()) << "a voice correction goes towards the event's origin only";
  }
}

TEST_F(LinkedChannelEvents, AVoiceCorrectionThatCannotGoBackTheWayTheEventCameIsRejected) {
  ASSERT_EQ(apply(8009, "#mod dan 7 1 0", LinkEventRoute::Broadcast), kApplied);
  drain();
  // An event of an earlier session of b's link: that session is gone, so is its way back.
  EXPECT_EQ(apply(8009, "#mod dan 7 0 1", LinkEventRoute::Broadcast, 0, kSession + 7), kRejected);
  EXPECT_EQ(settings("#mod").voices, std::vector<std::string>{"dan"});
  EXPECT_TRUE(sent_to_b().empty());
  EXPECT_TRUE(sent_to_d().empty());
}

TEST_F(LinkedChannelEvents, ANewVoiceOfAMemberHereIsToldToTheOperatorsAndTheMember) {
  struct Case {
    const char* name;
    std::string origin;
    std::string first_name;  // the server the operators see
    std::string alias;       // the server the member sees
  };
  const std::vector<Case> cases{
      {"from a server the directory knows", "9", "c.example", "c.example"},
      {"an origin that is no link id", "x", "a.example", "a.example"},
      {"link id 0", "0", "a.example", "a.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
      state.channels.at("#mod").voices.clear();
    }));
    drain();
    ASSERT_EQ(apply(8009, "#mod dan " + c.origin + " 1 0", LinkEventRoute::Broadcast), kApplied);
    const std::string gave = "#mod Server Server " + c.first_name + " gave dan permission to speak on this channel.";
    EXPECT_EQ(frames_of(4), (std::vector<Sent>{{403, gave}})) << "the operator here";
    ASSERT_EQ(routes->routed.size(), 1u) << "the operator on c";
    EXPECT_EQ(routes->routed.front().user, "carol");
    EXPECT_EQ(routes->routed.front().payload, gave);
    const auto to_dan = frames_of(3);
    ASSERT_EQ(to_dan.size(), 1u);
    EXPECT_EQ(to_dan.front().payload,
              "#mod Server Server " + c.alias + " gave you permission to speak on channel #mod.");
  }
}

TEST_F(LinkedChannelEvents, AnOperatorMarkMakesTheMemberAnOperatorOrIsFloodedBackWhenTaken) {
  struct Case {
    const char* name;
    std::string payload;
    LinkEventDisposition expected;
    std::vector<std::string> operators;  // #mod's afterwards
    std::vector<Sent> to_b;
    std::vector<Sent> to_dan;
  };
  const std::string self = "#mod Server Server b.example set you as operator on channel #mod.";
  const std::vector<Case> cases{
      {"a channel that is not moderated", "#music dan 7 1 0", kRejected, {}, {}, {}},
      {"a member here, as this server spells the name", "#mod DAN 7 1 0", kApplied, {"dan"}, {}, {{403, self}}},
      {"given again", "#mod dan 7 1 0", kApplied, {"dan"}, {}, {}},
      {"a take is not applied", "#mod dan 7 0 0", kApplied, {"dan"}, {}, {}},
      {"a take with a correction asked", "#mod dan 7 0 1", kApplied, {"dan"}, {{8003, "8010 3 #mod dan 3 1 0"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drain();
    EXPECT_EQ(apply(8010, c.payload, LinkEventRoute::Broadcast), c.expected);
    EXPECT_EQ(settings("#mod").operators, c.operators);
    EXPECT_EQ(sent_to_b(), c.to_b);
    EXPECT_EQ(sent_to_d(), c.to_b) << "an operator correction goes to every link";
    EXPECT_EQ(frames_of(3), c.to_dan);
  }
}

}  // namespace
}  // namespace korvane::linked_commands::testing

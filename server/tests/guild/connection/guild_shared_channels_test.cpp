#include "guild/channels/guild_shared_channels.hpp"

#include "guild/channels/guild_channel_link_relay.hpp"
#include "guild/relay/guild_local_announcements.hpp"
#include "guild/relay/guild_message_relays.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild_connected_fixture.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"

#include <algorithm>
#include <variant>

namespace korvane::guild {
namespace {

using LinkRecord = std::variant<GuildChannelMembershipRecord, GuildChannelTextRecord>;

// What the shared channels hand on towards the server links.
class RecordingLinkRelay final : public GuildChannelLinkRelay {
 public:
  rt::Awaitable<void> queue_channel_membership(GuildChannelMembershipRecord record) override {
    records.emplace_back(std::move(record));
    co_return;
  }
  rt::Awaitable<void> queue_channel_text(GuildChannelTextRecord record) override {
    records.emplace_back(std::move(record));
    co_return;
  }
  std::vector<LinkRecord> records;
};

ChannelJoin join_of(std::string channel, std::string nick, std::uint32_t shared = 0, std::uint8_t speed = 0,
                    std::string srv = "beta") {
  return ChannelJoin{{std::move(srv), std::move(channel), std::move(nick), shared, speed}};
}
ChannelPart part_of(std::string channel, std::string nick, std::uint32_t shared = 0, std::uint8_t speed = 0,
                    std::string srv = "beta") {
  return ChannelPart{{std::move(srv), std::move(channel), std::move(nick), shared, speed}};
}
ChannelText text_of(std::string channel, std::string nick, std::string text, std::string srv = "beta") {
  return ChannelText{{std::move(srv), std::move(channel), std::move(nick), std::move(text)}};
}
ChannelEmote emote_of(std::string channel, std::string nick, std::string text, std::string srv = "beta") {
  return ChannelEmote{{std::move(srv), std::move(channel), std::move(nick), std::move(text)}};
}

class GuildSharedChannelsTest : public GuildConnectedFixture {
 protected:
  void SetUp() override {
    GuildConnectedFixture::SetUp();
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        database, 8192, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
    add_channel("#Lobby");
    add_channel("#Hidden", [](channel_membership::ChannelRecord& record) { record.is_private = true; });
    add_channel("#Masks", [](channel_membership::ChannelRecord& record) { record.anonymous = true; });
  }

  void open_gate() {
    ASSERT_FALSE(service->channels().fill(
        std::make_shared<const GuildChannelRuntime>(GuildChannelRuntime{channels, registry, remote_users})));
    ASSERT_FALSE(service->channel_link_relay().fill(links));
  }

  template <class Change = void (*)(channel_membership::ChannelRecord&)>
  void add_channel(std::string_view name, Change change = [](channel_membership::ChannelRecord&) {}) {
    ASSERT_TRUE(channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      change(record);
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }

  // A local member of the channel that only the registry holds; its frames are read by name, one
  // queue for every channel it sits in.
  void seat_member(std::string_view channel, const std::string& nick) {
    auto& egress = seated[nick];
    if (!egress) {
      auto created = session_registry::create_client_egress(64000);
      queues.emplace(nick, std::move(created.receiver));
      egress = std::make_shared<const session_registry::UserEgress>(created.egress);
    }
    ASSERT_TRUE(channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      channel_membership::ChannelMember member;
      member.nickname = nick;
      member.utf8 = true;
      member.egress = egress;
      state.channels.at(*channel::channel_key(channel)).members.push_back(std::move(member));
    }));
  }

  // A user known through a server link.
  void link_user(std::string nickname, std::uint8_t speed) {
    remote_user_directory::RemoteUser user;
    user.nickname = std::move(nickname);
    user.level = 1;
    user.link = 1;
    user.server_id = 10;
    user.speed = speed;
    ASSERT_TRUE(remote_users->record_remote_user(std::move(user)).has_value());
  }

  // A peer that chats, registered with its initial exchange left in its queue.
  GuildPeerQueue connect_keeping_exchange(const std::string& peer) {
    GuildPeerQueue queue = new_guild_peer_queue();
    auto [close, requests] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
    closes.insert_or_assign(peer, std::move(requests));
    EXPECT_TRUE(register_guild_peer_connection(
        *service, GuildPeerIdentity{peer, peer, peer, "-", {0}, GuildDirection::Inbound},
        GuildConnectionParts{queue.sender, std::move(close), std::make_shared<GuildQueryTable>()}));
    return queue;
  }

  std::shared_ptr<channel_list::ChannelListService> channels;
  std::map<std::string, std::shared_ptr<const session_registry::UserEgress>> seated;
  std::shared_ptr<RecordingLinkRelay> links = std::make_shared<RecordingLinkRelay>();
};

TEST_F(GuildSharedChannelsTest, ThisServersJoinsAndPartsReachThePeersThatChat) {
  open_gate();
  auto chatting = connect("cd.example", {0, 1});
  auto silent = connect("ab.example", {1, 2});
  log_in("joe");
  struct Step {
    std::string what;
    std::function<void()> act;
    std::vector<GuildMessage> sent;
  };
  const std::vector<Step> steps = {
      {"a join carries the stored name", [&] { relay_channel_event_to_guild(*service, "joe", "#lobby", true); },
       {join_of("#Lobby", "joe")}},
      {"a part carries the name as typed", [&] { relay_channel_event_to_guild(*service, "joe", "#LOBBY", false); },
       {part_of("#LOBBY", "joe")}},
      {"a part whose join never went", [&] { relay_channel_event_to_guild(*service, "joe", "#lobby", false); }, {}},
      {"a channel that does not exist", [&] { relay_channel_event_to_guild(*service, "joe", "#nowhere", true); }, {}},
      {"its part then", [&] { relay_channel_event_to_guild(*service, "joe", "#nowhere", false); }, {}},
      {"a private channel", [&] { relay_channel_event_to_guild(*service, "joe", "#hidden", true); }, {}},
      {"an anonymous channel", [&] { relay_channel_event_to_guild(*service, "joe", "#masks", true); }, {}},
      {"the console user", [&] {
         log_in("Console", 5);
         relay_channel_event_to_guild(*service, "Console", "#lobby", true);
       }, {}},
      {"a user already gone joins", [&] { relay_channel_event_to_guild(*service, "ghost", "#lobby", true); }, {}},
      {"counts beyond the wire", [&] {
         send_shared_channel_membership(*service, true, "big", 5000000000ULL, 12, "#Lobby");
       }, {join_of("#Lobby", "big", 4294967295U, 10)}},
      {"a user who left without parting", [&] { relay_channel_event_to_guild(*service, "big", "#Lobby", false); },
       {part_of("#Lobby", "big", 0, 0)}},
      {"a nick that is no guild token", [&] { send_shared_channel_membership(*service, true, "a b", 1, 1, "#Lobby"); },
       {}},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(drain(chatting.receiver), step.sent) << step.what;
    EXPECT_EQ(drain(silent.receiver), std::vector<GuildMessage>{}) << step.what;
  }
}

TEST_F(GuildSharedChannelsTest, ALogoutPartsTheChannelsLeftBeforeTheUserGoesOffline) {
  open_gate();
  auto peer = connect("cd.example", {0});
  send_shared_channel_membership(*service, true, "joe", 40, 3, "#lobby");
  (void)drain(peer.receiver);
  session_registry::LifecycleEvent event;
  event.identity = session_registry::testing::identity_of("joe");
  event.kind = session_registry::LifecycleEvent::kLogout;
  event.terminal = true;
  event.channels = {"#Lobby"};
  apply_local_lifecycle_to_guild(*service, event);
  EXPECT_EQ(drain(peer.receiver), (std::vector<GuildMessage>{part_of("#Lobby", "joe", 0, 0), UserOffline{"beta", "joe"}}));
  // The offline forgot the rest: a late part sends nothing.
  send_shared_channel_membership(*service, true, "joe", 40, 3, "#lobby");
  apply_local_lifecycle_to_guild(*service, event);
  (void)drain(peer.receiver);
  relay_channel_event_to_guild(*service, "joe", "#lobby", false);
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
}

TEST_F(GuildSharedChannelsTest, ChannelTextGoesOutUnderTheStoredNameAndEmotesLoseTheirQuotes) {
  open_gate();
  auto peer = connect("cd.example", {0});
  struct Case {
    std::string what;
    bool emote;
    std::string payload;
    std::vector<GuildMessage> sent;
  };
  const std::vector<Case> cases = {
      {"text", false, "#lobby hello there", {text_of("#Lobby", "joe", "hello there")}},
      {"no space", false, "#lobby", {}},
      {"an unknown channel", false, "#nowhere hi", {}},
      {"a private channel", false, "#hidden hi", {}},
      {"an emote", true, "#lobby \"waves\"", {emote_of("#Lobby", "joe", "waves")}},
      {"an emote of two quotes", true, "#lobby \"\"", {emote_of("#Lobby", "joe", "")}},
      {"an emote without quotes", true, "#lobby waves", {}},
      {"an emote of one quote", true, "#lobby \"", {}},
  };
  for (const auto& c : cases) {
    notify_guild_shared_channel(*service, c.emote, "joe", c.payload);
    EXPECT_EQ(drain(peer.receiver), c.sent) << c.what;
  }
}

TEST_F(GuildSharedChannelsTest, WithTheGateClosedNothingIsSentOrRecorded) {
  auto peer = connect("cd.example", {0});
  log_in("joe");
  relay_channel_event_to_guild(*service, "joe", "#lobby", true);
  notify_guild_shared_channel(*service, false, "joe", "#lobby hi");
  send_guild_channel_notice(*service, "#lobby", "topic");
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
  open_gate();
  // The join above was never recorded, so its part is not sent either.
  relay_channel_event_to_guild(*service, "joe", "#lobby", false);
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
}

TEST_F(GuildSharedChannelsTest, APeersChannelTrafficReachesTheLocalMembersAndTheLinks) {
  open_gate();
  seat_member("#Lobby", "carol");
  announce(online("ann"));
  struct Step {
    std::string what;
    GuildMessage message;
    std::vector<GuildMessage> answers;
    std::vector<std::string> carol;
    std::vector<LinkRecord> links;
  };
  const std::vector<Step> steps = {
      {"an unannounced user", join_of("#Lobby", "bob", 0, 0, "ab.example"),
       {ErrorReport{9020, 13, ""}}, {}, {}},
      {"text from an unannounced user", text_of("#Lobby", "bob", "hi", "ab.example"),
       {ErrorReport{9022, 13, ""}}, {}, {}},
      {"text before the join", text_of("#Lobby", "ann", "early", "ab.example"), {}, {}, {}},
      {"a join", join_of("#lobby", "ann", 7, 3, "ab.example"), {},
       {"406 #Lobby ann 7 3"}, {GuildChannelMembershipRecord{true, "ann(AB)", "#Lobby"}}},
      {"the same join in other capitals", join_of("#LOBBY", "ann", 7, 3, "ab.example"), {}, {}, {}},
      {"text", text_of("#LOBBY", "ann", "hello", "ab.example"), {},
       {"403 #Lobby ann hello"}, {GuildChannelTextRecord{402, "ann(AB)", "#Lobby", "#Lobby hello"}}},
      {"an emote", emote_of("#lobby", "ann", "waves", "ab.example"), {},
       {"824 #Lobby ann \"waves\""}, {GuildChannelTextRecord{824, "ann(AB)", "#Lobby", "#Lobby \"waves\""}}},
      {"a join of a channel that does not exist here", join_of("#nowhere", "ann", 7, 3, "ab.example"), {}, {}, {}},
      {"a join with a channel name of 33 bytes", join_of("#" + std::string(32, 'x'), "ann", 7, 3, "ab.example"), {}, {},
       {}},
      {"a notice", ChannelNotice{"ab.example", "#Lobby", "topic"}, {}, {}, {}},
      {"a part in other capitals", part_of("#LoBbY", "ann", 7, 3, "ab.example"), {},
       {"407 #Lobby ann 7 3"}, {GuildChannelMembershipRecord{false, "ann(AB)", "#Lobby"}}},
      {"a part of a channel never joined", part_of("#Lobby", "ann", 7, 3, "ab.example"), {}, {}, {}},
      {"text after the part", text_of("#Lobby", "ann", "late", "ab.example"), {}, {}, {}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(from_ab(step.message, {0, 1, 2, 3, 4}), step.answers) << step.what;
    EXPECT_EQ(received("carol"), step.carol) << step.what;
    EXPECT_EQ(links->records, step.links) << step.what;
    links->records.clear();
  }
}

// A peer's join of a channel this server does not have yet reaches no link; once the channel is
// made here (by a linked user's join), the guild users in it are the ones the links still miss,
// and relaying them sends each join once. A user whose part came while its join was on its way
// is parted on the links after it; a private channel brings nobody.
TEST_F(GuildSharedChannelsTest, GuildJoinsThatCameBeforeTheChannelReachTheLinksOnceItIsMade) {
  open_gate();
  announce(online("ann"));
  announce(online("bob"));
  announce(online("cy"));
  for (const char* nick : {"ann", "bob", "cy"}) (void)from_ab(join_of("#Late", nick, 0, 0, "ab.example"), {0});
  (void)from_ab(join_of("#hidden", "ann", 0, 0, "ab.example"), {0});
  EXPECT_EQ(links->records, std::vector<LinkRecord>{});
  EXPECT_TRUE(guild_members_missing_on_links(*service, "#late").empty());  // not here yet

  add_channel("#Late");
  std::vector<std::string> missing;
  auto users = guild_members_missing_on_links(*service, "#LATE");
  for (const auto& user : users) missing.push_back(*user.alias);
  std::ranges::sort(missing);
  EXPECT_EQ(missing, (std::vector<std::string>{"ann(AB)", "bob(AB)", "cy(AB)"}));
  EXPECT_TRUE(guild_members_missing_on_links(*service, "#hidden").empty());

  // Before the relay runs: bob parts (no join went, so no part either), cy's join goes by the
  // peer's path (sent again), and then the relay sends ann's join, skips cy, and parts bob again.
  std::ranges::sort(users, {}, [](const GuildRemoteUser& user) { return user.nick; });
  (void)from_ab(part_of("#Late", "bob", 0, 0, "ab.example"), {0});
  (void)from_ab(part_of("#Late", "cy", 0, 0, "ab.example"), {0});
  (void)from_ab(join_of("#Late", "cy", 0, 0, "ab.example"), {0});
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelMembershipRecord{true, "cy(AB)", "#Late"}}));
  links->records.clear();
  rt::block_on(runtime, relay_guild_joins_to_links(service, users, "#late"));
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelMembershipRecord{true, "ann(AB)", "#Late"},
                                                     GuildChannelMembershipRecord{true, "bob(AB)", "#Late"},
                                                     GuildChannelMembershipRecord{false, "bob(AB)", "#Late"}}));
  links->records.clear();
  EXPECT_TRUE(guild_members_missing_on_links(*service, "#late").empty());
  // ann's part and text now reach the links as for any join that went.
  (void)from_ab(text_of("#Late", "ann", "hi", "ab.example"), {0});
  (void)from_ab(part_of("#late", "ann", 0, 0, "ab.example"), {0});
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelTextRecord{402, "ann(AB)", "#Late", "#Late hi"},
                                                     GuildChannelMembershipRecord{false, "ann(AB)", "#Late"}}));
}

// A link that forms while the channel is gone here learns none of its guild members' joins: they
// are held back and relayed again when a join makes the channel here once more, and a part of
// one of them still reaches the links that were told of its join.
TEST_F(GuildSharedChannelsTest, JoinsANewLinkCouldNotLearnAreRelayedAgainOnceTheChannelIsBack) {
  open_gate();
  announce(online("ann"));
  announce(online("bob"));
  add_channel("#Back");
  (void)from_ab(join_of("#Back", "ann", 0, 0, "ab.example"), {0});
  (void)from_ab(join_of("#Back", "bob", 0, 0, "ab.example"), {0});
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelMembershipRecord{true, "ann(AB)", "#Back"},
                                                     GuildChannelMembershipRecord{true, "bob(AB)", "#Back"}}));
  links->records.clear();
  const std::string key = *channel::channel_key("#Back");
  EXPECT_EQ(link_channel_keys_by_alias(*service), (GuildLinkChannelKeys{{"ann(ab)", {key}}, {"bob(ab)", {key}}}));

  ASSERT_TRUE(channels->registry.state->with(
      [&](channel_membership::ChannelRegistryState& state) { state.channels.erase(key); }));
  EXPECT_TRUE(link_channel_keys_by_alias(*service).empty());
  EXPECT_TRUE(link_channel_keys_by_alias(*service).empty());  // read again by a retried snapshot
  (void)from_ab(part_of("#Back", "bob", 0, 0, "ab.example"), {0});
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelMembershipRecord{false, "bob(AB)", "#Back"}}));
  links->records.clear();

  add_channel("#Back");
  const auto users = guild_members_missing_on_links(*service, "#back");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].alias, "ann(AB)");
  rt::block_on(runtime, relay_guild_joins_to_links(service, users, "#back"));
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelMembershipRecord{true, "ann(AB)", "#Back"}}));
  EXPECT_TRUE(guild_members_missing_on_links(*service, "#back").empty());
  EXPECT_EQ(link_channel_keys_by_alias(*service), (GuildLinkChannelKeys{{"ann(ab)", {key}}}));
}

TEST_F(GuildSharedChannelsTest, APeerThatDoesNotChatIsRefusedItsChannelMessages) {
  open_gate();
  announce(online("ann"));
  const std::vector<GuildMessage> messages = {join_of("#Lobby", "ann", 0, 0, "ab.example"),
                                              part_of("#Lobby", "ann", 0, 0, "ab.example"),
                                              text_of("#Lobby", "ann", "hi", "ab.example"),
                                              emote_of("#Lobby", "ann", "hi", "ab.example"),
                                              ChannelNotice{"ab.example", "#Lobby", "topic"}};
  for (const auto& message : messages) {
    EXPECT_EQ(from_ab(message, {1, 2}), (std::vector<GuildMessage>{ErrorReport{guild_message_type(message), 8, ""}}));
  }
  EXPECT_TRUE(user("ann")->channels.empty());
}

TEST_F(GuildSharedChannelsTest, ADepartingGuildUserPartsItsChannelsAndIsForgottenByTheLinks) {
  open_gate();
  seat_member("#Lobby", "carol");
  announce(online("ann"));
  (void)from_ab(join_of("#lobby", "ann", 7, 3, "ab.example"), {0});
  (void)received("carol");
  links->records.clear();
  apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "ann"});
  EXPECT_EQ(received("carol"), std::vector<std::string>{"407 #Lobby ann 7 3"});
  // The user comes back: its join is relayed to the links again, as a new one.
  announce(online("ann", 200));
  (void)from_ab(join_of("#lobby", "ann", 7, 3, "ab.example"), {0});
  EXPECT_EQ(links->records, (std::vector<LinkRecord>{GuildChannelMembershipRecord{true, "ann(AB)", "#Lobby"}}));
}

// A name taken here since the announcement: the next lookup shows the guild user qualified. Its
// watchers see the old name leave (those of the new one, its alias, saw it arrive under that
// already); the local members of each of its channels, in key order, see the old name part and
// the new one join; it is still in those channels for the links, under its unchanged alias.
TEST_F(GuildSharedChannelsTest, AGuildUserRequalifiedByALookupMovesItsWatchersAndChannels) {
  open_gate();
  add_channel("#Attic");
  seat_member("#Lobby", "carol");
  seat_member("#Attic", "carol");
  const auto watcher = log_in("wat");
  for (const char* watched : {"joe", "joe(AB)"}) {
    ASSERT_TRUE(registry->add_hotlist_entry(watcher, encoding::lowercase_chars(watched), watched, 0));
  }
  announce(online("joe"));
  for (const char* channel : {"#lobby", "#attic"}) (void)from_ab(join_of(channel, "joe", 7, 3, "ab.example"), {0});
  (void)received("wat");
  (void)received("carol");
  links->records.clear();

  link_user("joe", 2);
  const auto shown = find_visible_guild_user(*service, "joe(AB)");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->user.display_name, "joe(AB)");
  EXPECT_EQ(received("wat"), std::vector<std::string>{"210 joe"});
  EXPECT_EQ(received("carol"), (std::vector<std::string>{"407 #Attic joe 7 3", "406 #Attic joe(AB) 7 3",
                                                          "407 #Lobby joe 7 3", "406 #Lobby joe(AB) 7 3"}));
  EXPECT_TRUE(links->records.empty());

  struct Step {
    std::string what;
    GuildMessage message;
    std::vector<std::string> carol;
    std::vector<LinkRecord> links;
  };
  const std::vector<Step> steps = {
      {"text", text_of("#lobby", "joe", "still here", "ab.example"), {"403 #Lobby joe(AB) still here"},
       {GuildChannelTextRecord{402, "joe(AB)", "#Lobby", "#Lobby still here"}}},
      {"a part", part_of("#attic", "joe", 7, 3, "ab.example"), {"407 #Attic joe(AB) 7 3"},
       {GuildChannelMembershipRecord{false, "joe(AB)", "#Attic"}}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(from_ab(step.message, {0}), std::vector<GuildMessage>{}) << step.what;
    EXPECT_EQ(received("carol"), step.carol) << step.what;
    EXPECT_EQ(links->records, step.links) << step.what;
    links->records.clear();
  }
}

TEST_F(GuildSharedChannelsTest, ANewPeerGetsTheSharedChannelsMembersAndTopics) {
  open_gate();
  seat_member("#Lobby", "carol");
  ASSERT_TRUE(channels->registry.state->with([](channel_membership::ChannelRegistryState& state) {
    state.channels.at("#lobby").topic = "welcome";
    state.channels.at("#masks").members.push_back(channel_membership::ChannelMember{.nickname = "hidden"});
  }));
  auto peer = new_guild_peer_queue();
  auto [close, requests] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
  ASSERT_TRUE(register_guild_peer_connection(
      *service, GuildPeerIdentity{"cd.example", "cd.example", "cd.example", "-", {0}, GuildDirection::Inbound},
      GuildConnectionParts{peer.sender, std::move(close), std::make_shared<GuildQueryTable>()}));
  EXPECT_EQ(drain(peer.receiver),
            (std::vector<GuildMessage>{ServerList{"beta", {}}, join_of("#Lobby", "carol"),
                                       ChannelNotice{"beta", "#Lobby", "welcome"}, UserCount{"beta", 0}}));
  // Carol's join is on record: her part goes to the peers.
  relay_channel_event_to_guild(*service, "carol", "#lobby", false);
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{part_of("#lobby", "carol")});
}

// Users of linked servers already in a shared channel are members for a new peer too, after the
// local ones; a guild user the links show under its alias is not announced back.
TEST_F(GuildSharedChannelsTest, ANewPeersSnapshotListsTheLinkedMembersButNoGuildAlias) {
  open_gate();
  seat_member("#Lobby", "carol");
  announce(online("ann"));
  for (const auto& [nick, speed] : {std::pair<std::string, std::uint8_t>{"dave", 4}, {"ann(AB)", 0}}) {
    ASSERT_NO_FATAL_FAILURE(link_user(nick, speed));
    ASSERT_EQ(remote_users->add_remote_user_channel(1, nick, "#lobby"), remote_user_directory::MembershipChange::Changed);
  }
  auto peer = connect_keeping_exchange("cd.example");
  std::vector<GuildMessage> joins;
  for (auto& message : drain(peer.receiver)) {
    if (std::holds_alternative<ChannelJoin>(message)) joins.push_back(std::move(message));
  }
  EXPECT_EQ(joins, (std::vector<GuildMessage>{join_of("#Lobby", "carol"), join_of("#Lobby", "dave", 0, 4)}));
  // dave's join is on record: his part goes to the peers.
  relay_link_channel_event_to_guild(*service, false, "dave", "#lobby");
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{part_of("#lobby", "dave", 0, 4)});
}

TEST_F(GuildSharedChannelsTest, ALinkUsersEventFansOutOverItsChannelsInOrder) {
  open_gate();
  add_channel("#Two");
  add_channel("#Three");
  auto peer = connect("cd.example", {0});
  ASSERT_NO_FATAL_FAILURE(link_user("dave", 4));
  const std::vector<std::string> channels = {"#three", "#lobby", "#two"};
  for (const auto& channel : channels) relay_link_channel_event_to_guild(*service, true, "dave", channel);
  EXPECT_EQ(drain(peer.receiver), (std::vector<GuildMessage>{join_of("#Three", "dave", 0, 4), join_of("#Lobby", "dave", 0, 4),
                                                             join_of("#Two", "dave", 0, 4)}));
  rt::block_on(runtime, relay_channel_event_for_channels(GuildChannelFanOut{{}, false, "dave", service}));
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
  rt::block_on(runtime, relay_channel_event_for_channels(GuildChannelFanOut{channels, false, "dave", service}));
  EXPECT_EQ(drain(peer.receiver), (std::vector<GuildMessage>{part_of("#three", "dave", 0, 4), part_of("#lobby", "dave", 0, 4),
                                                             part_of("#two", "dave", 0, 4)}));
  // A guild user the links report back under its alias is never sent back to the guild.
  announce(online("ann"));
  ASSERT_NO_FATAL_FAILURE(link_user("ann(AB)", 0));
  relay_link_channel_event_to_guild(*service, true, "ann(AB)", "#lobby");
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
}

// What a user of a linked server says in a shared channel goes to the peers as a local user's
// line does; a guild user's own line that a link brings back does not.
TEST_F(GuildSharedChannelsTest, ALinkUsersChannelTextGoesOnUnlessItsSenderIsAGuildAlias) {
  relay_link_channel_text_to_guild(*service, false, "dave", "#lobby gate closed");
  open_gate();
  auto peer = connect("cd.example", {0});
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
  announce(online("ann"));
  (void)drain(peer.receiver);
  struct Case {
    std::string what;
    std::string sender;
    bool emote;
    std::string line;
    std::vector<GuildMessage> sent;
  };
  const std::vector<Case> cases = {
      {"text", "dave", false, "#lobby hi all", {text_of("#Lobby", "dave", "hi all")}},
      {"an emote", "dave", true, "#LOBBY \"waves\"", {emote_of("#Lobby", "dave", "waves")}},
      {"a private channel", "dave", false, "#hidden psst", {}},
      {"a guild user's alias", "ann(AB)", false, "#lobby echoed", {}},
      {"its alias in another case", "ANN(ab)", true, "#lobby \"echoed\"", {}},
  };
  for (const auto& c : cases) {
    relay_link_channel_text_to_guild(*service, c.emote, c.sender, c.line);
    EXPECT_EQ(drain(peer.receiver), c.sent) << c.what;
  }
}

TEST_F(GuildSharedChannelsTest, TheMembersALinkedServersClearRemovedArePartedInOrder) {
  open_gate();
  auto peer = connect("cd.example", {0});
  send_shared_channel_membership(*service, true, "joe", 40, 3, "#lobby");
  send_shared_channel_membership(*service, true, "ann", 2, 1, "#lobby");
  (void)drain(peer.receiver);
  // zed's join never went, so no part goes for it.
  rt::block_on(runtime, relay_channel_parts_to_guild(service, {"ann", "zed", "joe"}, "#lobby"));
  EXPECT_EQ(drain(peer.receiver), (std::vector<GuildMessage>{part_of("#lobby", "ann", 0, 0), part_of("#lobby", "joe", 0, 0)}));
  rt::block_on(runtime, relay_channel_parts_to_guild(service, {}, "#lobby"));
  EXPECT_EQ(drain(peer.receiver), std::vector<GuildMessage>{});
}

TEST_F(GuildSharedChannelsTest, TheMemberListShowsTheVisibleGuildUsersOfASharedChannel) {
  announce(online("ann"));
  announce(online("shy", 100, 1));
  EXPECT_TRUE(list_guild_channel_members(*service, "#lobby").empty());  // the gate is closed
  open_gate();
  for (const char* nick : {"ann", "shy"}) (void)from_ab(join_of("#lobby", nick, 7, 3, "ab.example"), {0});
  EXPECT_EQ(list_guild_channel_members(*service, "#LOBBY"),
            (std::vector<channel_membership::SharedChannelMember>{{"ann", 7, 3}}));
  EXPECT_TRUE(list_guild_channel_members(*service, "#hidden").empty());
}

// A local user's invitation of a guild user: relayed to the user's peer under the nickname it
// announced and the channel's stored name, unless the user is in the channel already, the
// channel is not shared or the user is nobody the guild knows.
TEST_F(GuildSharedChannelsTest, AnInvitationOfAGuildUserGoesToItsPeerOnlyWhenItCanBeFollowed) {
  auto ab = connect("ab.example");
  announce(online("ann"));
  const RelayedMessage invited{"beta", 430, "joe", 0, 0, "ann #Lobby"};
  struct Case {
    std::string what;
    std::string target, channel;
    GuildInviteResult result;
    std::vector<GuildMessage> sent;
  };
  const auto expect_cases = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(relay_channel_invite_to_guild(*service, "joe", c.target, c.channel), c.result) << c.what;
      EXPECT_EQ(drain(ab.receiver), c.sent) << c.what;
    }
  };
  expect_cases({{"the gate closed", "ann", "#lobby", GuildInviteResult::NotPossible, {}}});
  open_gate();
  expect_cases({
      {"no guild user of the name", "zed", "#lobby", GuildInviteResult::NotGuildUser, {}},
      {"a private channel", "ann", "#hidden", GuildInviteResult::NotPossible, {}},
      {"no such channel", "ann", "#nowhere", GuildInviteResult::NotPossible, {}},
      {"relayed", "ANN", "#LOBBY", GuildInviteResult::Relayed, {invited}},
  });
  (void)from_ab(join_of("#lobby", "ann", 7, 3, "ab.example"), {0});
  expect_cases({{"already in the channel", "ann", "#lobby", GuildInviteResult::AlreadyMember, {}}});
}

}  // namespace
}  // namespace korvane::guild

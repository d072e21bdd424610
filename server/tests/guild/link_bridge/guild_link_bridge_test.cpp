// The guild's crossing to the server links over a link runtime double: the bounded relay queue
// under a peer that keeps announcing while the links stall, the worker's hand-over of each record
// kind, its end when the runtime is gone, and the reading of the link cluster.

#include "guild_link_bridge_fixture.hpp"

namespace korvane::guild::link_bridge_test {

// ab.example sends `count` frames (the i-th made by `frame`) through its connection's dispatch
// while the links stall: the worker holds the first record at the stalled links; the queue's
// 4,096 places hold the next ones; the record after them waits for a place, and the peer's next
// frame with it. Once the links go on, every record reaches them; what they were asked.
std::vector<std::string> GuildLinkBridgeTest::drive_while_the_links_stall(
    std::size_t count, const std::function<GuildMessage(std::size_t)>& frame, std::size_t asked_before) {
  links->stall();
  std::atomic<std::size_t> handled{0};
  std::atomic<bool> done{false};
  // Named: the coroutine reads its captures through the closure, which must outlive it.
  auto read_frames = [&]() -> rt::Awaitable<void> {
    auto queue = new_guild_peer_queue();
    GuildPeerLink link{"ab.example", "ab.example", std::string("AB"), {0, 1, 2, 3, 4}, 1, queue.sender,
                       std::make_shared<GuildQueryTable>()};
    for (std::size_t i = 0; i < count; ++i) {
      const GuildMessage record = frame(i);
      const std::string payload = encode_guild_message(record).value().payload.to_string();
      (void)co_await handle_guild_message(*service, link, guild_message_type(record), payload);
      handled.fetch_add(1);
    }
    done = true;
  };
  auto reading = rt::spawn(runtime.executor(), read_frames());
  // The queue can fill before the worker has taken its first record to the stalled links; it
  // takes it soon after, and the peer fills the freed place.
  EXPECT_TRUE(eventually([&] { return links->asked_count() == asked_before + 1; }));
  EXPECT_TRUE(eventually([&] { return queued() == kGuildLinkRelayCapacity; }));
  EXPECT_EQ(links->asked_count(), asked_before + 1);
  EXPECT_TRUE(eventually([&] { return handled.load() == kGuildLinkRelayCapacity + 1; }));
  EXPECT_EQ(queued(), kGuildLinkRelayCapacity);
  EXPECT_EQ(handled.load(), kGuildLinkRelayCapacity + 1);
  EXPECT_FALSE(done.load());

  links->release();
  EXPECT_TRUE(eventually([&] { return done.load() && links->asked_count() == asked_before + count; }));
  (void)rt::block_on(runtime, reading.join());
  return links->asked();
}

namespace {

TEST_F(GuildLinkBridgeTest, APeerAnnouncingWhileTheLinksStallFillsTheQueueAndWaits) {
  start_bridge();
  const auto asked = drive_while_the_links_stall(
      10000, [](std::size_t i) -> GuildMessage { return online("user" + std::to_string(i)); }, 0);
  ASSERT_EQ(asked.size(), 10000U);
  EXPECT_TRUE(asked.front().starts_with("announce user0(AB) client ")) << asked.front();
  EXPECT_TRUE(asked.back().starts_with("announce user9999(AB) ")) << asked.back();
}

// The same bound under a guild member's channel texts, which reach the links once its join did.
TEST_F(GuildLinkBridgeTest, APeerSpeakingInASharedChannelWhileTheLinksStallFillsTheQueueAndWaits) {
  ASSERT_NO_FATAL_FAILURE(open_shared_lobby());
  ASSERT_FALSE(service->channel_link_relay().fill(std::make_shared<GuildLinkChannelRelay>(service)));
  start_bridge();
  announce(online("joe"));
  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#lobby", "joe", 0, 0}}, {0}).empty());
  ASSERT_TRUE(eventually([&] { return links->asked_count() == 2; }));  // the arrival and the join
  const auto asked = drive_while_the_links_stall(
      10000,
      [](std::size_t i) -> GuildMessage {
        return ChannelText{{"ab.example", "#lobby", "joe", "line " + std::to_string(i)}};
      },
      2);
  ASSERT_EQ(asked.size(), 10002U);
  EXPECT_EQ(asked[2], "402 joe(AB) #Lobby line 0 to=");
  EXPECT_EQ(asked.back(), "402 joe(AB) #Lobby line 9999 to=");
}

TEST_F(GuildLinkBridgeTest, EachRecordReachesTheLinksInOrderUnderTheAlias) {
  start_bridge();
  announce(online("joe", 1700000000, 1));
  GuildLinkChannelRelay channels(service);
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    GuildChannelMembershipRecord joined{true, "joe(AB)", "#Lobby"};
    co_await channels.queue_channel_membership(std::move(joined));
    GuildChannelTextRecord text{824, "joe(AB)", "#Lobby", "#Lobby \"waves\""};
    co_await channels.queue_channel_text(std::move(text));
    GuildChannelMembershipRecord left{false, "joe(AB)", "#lobby"};
    co_await channels.queue_channel_membership(std::move(left));
  }());
  EXPECT_TRUE(from_ab(UserOffline{"ab.example", "joe"}, {0, 1, 2, 3, 4}).empty());
  const std::vector<std::string> expected{
      "announce joe(AB) client speed=3 files=7 cloak=1 login=1700000000",
      "join joe(AB) #Lobby",
      "824 joe(AB) #Lobby \"waves\" to=",  // no member of #Lobby on a linked server: nowhere
      "part joe(AB) #lobby",
      "withdraw joe(AB)",
  };
  ASSERT_TRUE(eventually([&] { return links->asked_count() == expected.size(); })) << links->asked_count();
  EXPECT_EQ(links->asked(), expected);
  EXPECT_TRUE(written().empty());
}

// A guild member's channel text goes to the servers that hold the channel's linked members, each
// once; a directory that cannot be read drops the text, and the records after it go on.
TEST_F(GuildLinkBridgeTest, AChannelTextGoesToTheServersOfTheChannelsLinkedMembers) {
  struct Member {
    std::string nick;
    remote_user_directory::LinkId link;
    remote_user_directory::ServerId server;
    std::string channel;
  };
  const Member members[] = {
      {"dave", 2, 20, "#Lobby"}, {"erin", 1, 10, "#lobby"}, {"fred", 2, 20, "#LOBBY"},
      {"gail", 1, 11, "#lobby"}, {"hank", 1, 12, "#other"},
  };
  for (const auto& m : members) {
    ASSERT_TRUE(remote_users->record_remote_user(
        remote_user_directory::RemoteUser{.nickname = m.nick, .link = m.link, .server_id = m.server}));
    ASSERT_EQ(remote_users->add_remote_user_channel(m.link, m.nick, m.channel),
              remote_user_directory::MembershipChange::Changed);
  }
  start_bridge();
  struct Case {
    std::string channel;
    std::string asked;
  };
  // The directory lists link 1's members, then link 2's; a server is named once however many it holds.
  const std::vector<Case> cases{
      {"#lobby", "402 joe(AB) #lobby hi to=10,11,20"},
      {"#Other", "402 joe(AB) #Other hi to=12"},
      {"#empty", "402 joe(AB) #empty hi to="},
  };
  GuildLinkChannelRelay channels(service);
  for (const auto& c : cases) {
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      GuildChannelTextRecord text{402, "joe(AB)", c.channel, c.channel + " hi"};
      co_await channels.queue_channel_text(std::move(text));
    }());
  }
  ASSERT_TRUE(eventually([&] { return links->asked_count() == cases.size(); }));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(links->asked()[i], cases[i].asked);

  remote_users->poison_for_test();
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    GuildChannelTextRecord text{402, "joe(AB)", "#lobby", "#lobby lost"};
    co_await channels.queue_channel_text(std::move(text));
    GuildChannelMembershipRecord left{false, "joe(AB)", "#lobby"};
    co_await channels.queue_channel_membership(std::move(left));
  }());
  ASSERT_TRUE(eventually([&] { return links->asked_count() == cases.size() + 1; }));
  EXPECT_EQ(links->asked().back(), "part joe(AB) #lobby");
  const std::vector<std::string> lines{"KORVANE_GUILD_DEGRADED error_id=link-text-destinations"};
  EXPECT_EQ(written(), lines);
}

TEST_F(GuildLinkBridgeTest, ARecordTheLinksRefuseIsReportedAndTheNextGoesOn) {
  start_bridge();
  links->refuse = true;
  announce(online("ann"));
  ASSERT_TRUE(eventually([&] {
    const auto lines = written();
    return std::ranges::count(lines, std::string("KORVANE_GUILD_DEGRADED error_id=link-relay")) == 1;
  }));
  links->refuse = false;
  announce(online("bea"));
  ASSERT_TRUE(eventually([&] { return links->asked_count() == 2; }));
  EXPECT_EQ(std::ranges::count(written(), std::string("KORVANE_GUILD_DEGRADED error_id=link-relay")), 1);
}

TEST_F(GuildLinkBridgeTest, OnceTheLinkRuntimeIsGoneTheQueueClosesAndRecordsAreDropped) {
  start_bridge();
  links.reset();
  announce(online("ann"));  // the worker finds the runtime gone and closes the queue
  ASSERT_TRUE(eventually([&] { return service->link_relay().get()->sender.is_closed(); }));
  // Far more than the queue holds: a closed queue never makes a producer wait.
  for (int i = 0; i < 5000; ++i) {
    rt::block_on(runtime, queue_guild_link_record(*service, GuildLinkUserLeft{"x" + std::to_string(i)}));
  }
  EXPECT_EQ(queued(), 0U);
}

// Records queued together take the free places at once, wait for the next ones in order, and
// once the queue closes the rest are dropped without a wait.
TEST_F(GuildLinkBridgeTest, RecordsQueuedTogetherWaitForPlacesInOrderUntilTheQueueCloses) {
  auto relay = new_guild_link_relay_queue(2);
  ASSERT_FALSE(service->link_relay().fill(relay.sending));
  const auto records_named = [](std::string prefix, std::size_t count) {
    std::vector<GuildLinkRelayRecord> records;
    for (std::size_t i = 0; i < count; ++i) records.emplace_back(GuildLinkUserLeft{prefix + std::to_string(i)});
    return records;
  };
  auto filling = rt::spawn(runtime.executor(), queue_guild_link_records(*service, records_named("a", 5)));
  ASSERT_TRUE(eventually([&] { return queued() == 2; }));
  EXPECT_FALSE(filling.is_finished());
  for (std::size_t i = 0; i < 5; ++i) {
    auto record = relay.receiving.blocking_recv_for(10s);
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(*record, GuildLinkRelayRecord(GuildLinkUserLeft{"a" + std::to_string(i)})) << i;
  }
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, filling.join())));

  auto waiting = rt::spawn(runtime.executor(), queue_guild_link_records(*service, records_named("b", 4)));
  ASSERT_TRUE(eventually([&] { return queued() == 2; }));
  { auto closing = std::move(relay.receiving); }
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, waiting.join())));
  EXPECT_TRUE(service->link_relay().get()->sender.is_closed());
}

// A wait for the records queued before it ends only once the links took them: a message sent to
// the links after it comes behind the announcement of its sender.
TEST_F(GuildLinkBridgeTest, AWaitForTheQueuedRecordsEndsOnceTheLinksTookThem) {
  start_bridge();
  links->stall();
  announce(online("ann"));
  ASSERT_TRUE(eventually([&] { return links->asked_count() == 1; }));
  auto waiting = rt::spawn(runtime.executor(), until_guild_link_records_handed(*service));
  ASSERT_TRUE(eventually([&] { return queued() == 1; }));  // the mark, behind the stalled record
  EXPECT_FALSE(waiting.is_finished());
  links->release();
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, waiting.join())));
  EXPECT_EQ(links->asked_count(), 1U);
}

// Without a bridge, and once the queue closed, there is nothing to wait for.
TEST_F(GuildLinkBridgeTest, AWaitForTheQueuedRecordsEndsAtOnceWithoutABridgeOrOnceTheQueueClosed) {
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, until_guild_link_records_handed(*service))));
  start_bridge();
  links.reset();
  announce(online("ann"));
  ASSERT_TRUE(eventually([&] { return service->link_relay().get()->sender.is_closed(); }));
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, until_guild_link_records_handed(*service))));
}

TEST_F(GuildLinkBridgeTest, WithoutABridgeNothingIsQueuedAndTheAnnouncementGoesOn) {
  announce(online("ann"));
  EXPECT_TRUE(user("ann"));
  EXPECT_FALSE(service->link_relay().get());
}

TEST_F(GuildLinkBridgeTest, TheBridgeStartsOnceAndReadsTheLinkCluster) {
  links->rows.push_back(link_services::LinkedServerRow{.server = {.host = "d.example", .software = "Other Server 2"}});
  start_bridge();
  EXPECT_TRUE(guild_cluster_ineligible(*service));
  auto other = std::make_shared<RecordingLinks>();
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    const auto where = co_await rt::current_executor;
    auto changes = co_await other->watch_cluster_changes();
    co_await start_guild_link_bridge(service, other, remote_users, std::move(changes), where);
  }());
  EXPECT_EQ(service->link_provider().get()->lock(), links);
  links->rows = {link_services::LinkedServerRow{.server = {.host = "d.example", .software = "Korvane Server 1.0"}}};
  rt::block_on(runtime, refresh_guild_cluster(service));
  EXPECT_FALSE(guild_cluster_ineligible(*service));
}

// Each change of the link cluster has the cluster read again: a server that is no Korvane
// Server linked, then gone again.
TEST_F(GuildLinkBridgeTest, TheClusterIsReadAgainWhenALinkFormsOrIsLost) {
  start_bridge();
  EXPECT_FALSE(guild_cluster_ineligible(*service));
  links->rows.push_back(link_services::LinkedServerRow{.server = {.host = "d.example", .software = "Other Server 2"}});
  links->change_cluster();
  EXPECT_TRUE(eventually([&] { return guild_cluster_ineligible(*service); }));
  links->rows.clear();
  links->change_cluster();
  EXPECT_TRUE(eventually([&] { return !guild_cluster_ineligible(*service); }));
}

}  // namespace
}  // namespace korvane::guild::link_bridge_test

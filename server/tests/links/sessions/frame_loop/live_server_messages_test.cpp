#include "links/sessions/frame_loop/live_server_messages.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "frame_loop_fixture.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "links/sessions/frame_loop/server_removal.hpp"

namespace korvane::server_link::frame_loop_test {
namespace {

ServerAnnouncement server(std::int32_t link_id, std::int32_t parent, std::string host = {}) {
  if (host.empty()) host = "s" + std::to_string(link_id) + ".example";
  return ServerAnnouncement{.host = host, .alias = {}, .software = "x", .server_name = "s" + std::to_string(link_id),
                            .extra = {}, .link_id = link_id, .parent_link_id = parent, .port = 8888, .flag = 0,
                            .alias_flag = 0};
}

// The peer (link id 20, "peer.example" alias "PeerAlias") directly linked under generation 5;
// the servers behind it announced in the directory and routed through it in the topology.
class LiveServerMessagesTest : public FrameLoopTest {
 protected:
  LiveServerMessagesTest() { add_peer_entry(); }

  void add_peer_entry() {
    ServerAnnouncement own = server(kPeerId, 0, "peer.example");
    own.alias = "PeerAlias";
    own.server_name = "peer-name";
    directory().direct_servers[kPeer] = DirectServerEntry{own, kGeneration};
  }

  LinkServerDirectory& directory() { return **runtime->directory().try_lock(); }

  void behind_peer(const std::vector<std::pair<std::int32_t, std::int32_t>>& servers) {
    for (const auto& [id, parent] : servers) {
      directory().servers_via[kPeer].push_back(server(id, parent));
      state().topology.server_name_by_link_id[id] = kPeer;
      state().topology.link_ids_by_peer[kPeer].insert(id);
    }
  }

  std::vector<std::int32_t> via_ids() {
    std::vector<std::int32_t> ids;
    for (const auto& announced : directory().servers_via[kPeer]) ids.push_back(announced.link_id);
    return ids;
  }

};

TEST(ServerAnnouncementClassification, AnnouncementsThroughThePeerAreCheckedAgainstTheWholeDirectory) {
  LinkServerDirectory directory = new_link_server_directory();
  directory.direct_servers["[p]:1"] = DirectServerEntry{server(20, 0), 1};
  directory.direct_servers["[q]:1"] = DirectServerEntry{server(50, 0), 2};
  directory.servers_via["[p]:1"] = {server(30, 20)};
  directory.servers_via["[q]:1"] = {server(51, 50)};
  const struct {
    const char* name;
    std::string peer;
    ServerAnnouncement announcement;
    std::uint8_t expected;
  } cases[] = {
      {"a peer without a direct entry", "[r]:1", server(31, 20), kAnnouncementWithoutPeer},
      {"parent the peer itself", "[p]:1", server(31, 20), kAnnouncementAcceptable},
      {"parent behind the peer", "[p]:1", server(31, 30), kAnnouncementAcceptable},
      {"parent behind another peer", "[p]:1", server(31, 51), kAnnouncementUnknownParent},
      {"parent another direct peer", "[p]:1", server(31, 50), kAnnouncementUnknownParent},
      {"link id behind this peer already", "[p]:1", server(30, 20), kAnnouncementDuplicateHandle},
      {"link id behind another peer", "[p]:1", server(51, 20), kAnnouncementDuplicateHandle},
      {"link id of another direct peer", "[p]:1", server(50, 20), kAnnouncementAcceptable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_server_announcement(directory, c.peer, c.announcement), c.expected) << c.name;
    LinkServerDirectory copy = directory;
    const auto announced = announce_server_via_peer(copy, c.peer, c.announcement);
    EXPECT_EQ(announced.has_value(), c.expected == kAnnouncementAcceptable) << c.name;
    if (!announced) {
      EXPECT_EQ(copy.revision, directory.revision) << c.name << ": the copy is unchanged";
    }
  }
}

TEST(ServerAnnouncementClassification, ADirectLinkOfTheSameHostAndLinkIdIsTakenOutOfTheCopy) {
  LinkServerDirectory directory = new_link_server_directory();
  directory.direct_servers["[p]:1"] = DirectServerEntry{server(20, 0), 1};
  directory.direct_servers["[q]:1"] = DirectServerEntry{server(50, 0), 2};
  directory.servers_via["[q]:1"] = {server(51, 50)};
  const auto announced = announce_server_via_peer(directory, "[p]:1", server(50, 20));
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->replaced, std::optional<std::string>("[q]:1"));
  const std::vector<RemovedServer> removed{{"s50.example", std::nullopt}, {"s51.example", "s50.example"}};
  EXPECT_EQ(announced->removed, removed);
  EXPECT_FALSE(directory.direct_servers.contains("[q]:1"));
  EXPECT_EQ(directory.servers_via.at("[p]:1").back().link_id, 50);
  // The same link id under another host is no displacement.
  LinkServerDirectory other = new_link_server_directory();
  other.direct_servers["[p]:1"] = DirectServerEntry{server(20, 0), 1};
  other.direct_servers["[q]:1"] = DirectServerEntry{server(50, 0), 2};
  const auto kept = announce_server_via_peer(other, "[p]:1", server(50, 20, "elsewhere.example"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->replaced);
  EXPECT_TRUE(other.direct_servers.contains("[q]:1"));
}

TEST(ServerAnnouncementClassification, AServerIsRoutedThroughAClaimedPeerOnlyUnderAFreeLinkId) {
  LinkTopology topology;
  topology.claimed_peer_names = {"[p]:1"};
  topology.server_name_by_link_id[20] = "[p]:1";
  EXPECT_FALSE(add_server_via_peer(topology, "[r]:1", 30, "s30"));
  EXPECT_FALSE(add_server_via_peer(topology, "[p]:1", 20, "s20"));
  ASSERT_TRUE(add_server_via_peer(topology, "[p]:1", 30, "s30"));
  EXPECT_EQ(topology.server_name_by_link_id.at(30), "[p]:1");
  EXPECT_TRUE(topology.link_ids_by_peer.at("[p]:1").contains(30));
  EXPECT_TRUE(topology.names_by_peer.at("[p]:1").contains("s30"));
}

TEST_F(LiveServerMessagesTest, AnAnnouncementThroughThePeerJoinsTheNetworkAndReachesTheOtherLinksOnce) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  behind_peer({{30, kPeerId}});
  EXPECT_TRUE(serve_synchronized(envelope(8011, announcement(31, 30), 30)));
  EXPECT_EQ(via_ids(), (std::vector<std::int32_t>{30, 31}));
  EXPECT_EQ(state().topology.server_name_by_link_id.at(31), kPeer);
  const auto given = drain(other);
  ASSERT_EQ(given.size(), 2u) << "the committing statistics, then the announcement";
  EXPECT_EQ(given[1], (Inner{30, 8011, announcement(31, 30)}));
  ASSERT_FALSE(sink->events.empty());
  EXPECT_EQ(sink->events.back().kind, LinkTopologyEventKind::linkThrough);
  EXPECT_EQ(sink->events.back().host, "s31.example");
  EXPECT_EQ(sink->events.back().parent_host, "s30.example");
  // The hook enters it among the servers remote users are seen on, under this link.
  EXPECT_EQ(hook->announced_servers, (std::vector<std::pair<LinkServerId, LinkGeneration>>{{31, kGeneration}}));
}

TEST_F(LiveServerMessagesTest, AnAnnouncedServerTheHookCannotEnterStaysInTheNetworkWithItsLine) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  behind_peer({{30, kPeerId}});
  hook->announced_server_error = hook_error::kSyncProjection;
  EXPECT_TRUE(serve_synchronized(envelope(8011, announcement(31, 30), 30)));
  EXPECT_EQ(via_ids(), (std::vector<std::int32_t>{30, 31}));
  EXPECT_EQ(drain(other).size(), 2u) << "passed on all the same";
  EXPECT_NE(std::ranges::find(lines, "KORVANE_SERVER_LINK_DEGRADED announced-server-projection\n"), lines.end());
}

TEST_F(LiveServerMessagesTest, AnnouncementsThatDoNotFitEndTheLinkWithTheirNotice) {
  behind_peer({{30, kPeerId}});
  add_session(kOther, 40, LinkSessionState::Synchronized);
  directory().direct_servers[kOther] = DirectServerEntry{server(40, 0), kGeneration};
  directory().servers_via[kOther] = {server(41, 40)};
  const struct {
    const char* name;
    std::string frame;
    std::optional<LinkTopologyEventKind> notice;
    std::string host;
  } cases[] = {
      {"an unknown parent", envelope(8011, announcement(31, 99), 30), LinkTopologyEventKind::linkInvalidParent,
       "s31.example"},
      {"a link id announced through another peer", envelope(8011, announcement(41, 30), 30),
       LinkTopologyEventKind::linkDuplicateHandle, "s41.example"},
      {"an announcement that came as itself", wire_frame(8011, announcement(31, 30)), std::nullopt, ""},
      {"an announcement that does not decode", envelope(8011, "x", 30), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    sink->events.clear();
    EXPECT_FALSE(serve_synchronized(c.frame)) << c.name;
    EXPECT_EQ(via_ids(), std::vector<std::int32_t>{30}) << c.name;
    EXPECT_TRUE(hook->announced_servers.empty()) << c.name;
    if (c.notice) {
      ASSERT_EQ(sink->events.size(), 1u) << c.name;
      EXPECT_EQ(sink->events[0].kind, *c.notice) << c.name;
      EXPECT_EQ(sink->events[0].host, c.host) << c.name;
    } else {
      EXPECT_TRUE(sink->events.empty()) << c.name;
    }
  }
}

TEST_F(LiveServerMessagesTest, AnAnnouncedServerThatIsADirectLinkHereDisplacesThatLink) {
  constexpr LinkGeneration kRival = 9;
  add_session(kOther, 40, LinkSessionState::Synchronized, kRival);
  directory().direct_servers[kOther] = DirectServerEntry{server(40, 0), kRival};
  EXPECT_TRUE(serve_synchronized(envelope(8011, announcement(40, kPeerId))));
  EXPECT_EQ(state().sessions.at(kOther).state, LinkSessionState::Displaced);
  EXPECT_FALSE(directory().direct_servers.contains(kOther));
  EXPECT_EQ(state().topology.server_name_by_link_id.at(40), kPeer);
  EXPECT_EQ(hook->dropped, std::vector<LinkGeneration>{kRival}) << "the displaced link's users leave";
  EXPECT_EQ(hook->announced_servers, (std::vector<std::pair<LinkServerId, LinkGeneration>>{{40, kGeneration}}));
  ASSERT_EQ(state().departures.size(), 1u);
  EXPECT_EQ(state().departures[0].host, "s40.example");
}

TEST_F(LiveServerMessagesTest, AnAliasIsTakenOnlyWhenTheDirectoryAndTheHookBothTakeIt) {
  behind_peer({{30, kPeerId}});
  state().topology.server_name_by_link_id[37] = kPeer;  // routed, but announced nowhere
  const auto alias_of = [&](std::int32_t id) {
    if (id == kPeerId) return directory().direct_servers.at(kPeer).announcement.alias;
    return directory().servers_via.at(kPeer).at(0).alias;
  };
  EXPECT_TRUE(serve_synchronized(envelope(8029, "s30 Thirty 1", 30)));
  EXPECT_EQ(alias_of(30), "Thirty");
  EXPECT_EQ(hook->aliases, (std::vector<std::pair<LinkServerId, std::string>>{{30, "Thirty"}}));

  const struct {
    const char* name;
    std::string frame;
    std::optional<LinkSyncErrorId> hook_error;
  } refused[] = {
      {"a link id neither the peer nor behind it", envelope(8029, "s37 Other 1", 37), std::nullopt},
      {"an alias that came as itself", wire_frame(8029, "peer.example Direct 1"), std::nullopt},
      {"an alias the hook cannot project", envelope(8029, "peer.example Refused 1"), "inbound-server-alias-projection"},
  };
  for (const auto& c : refused) {
    hook->alias_error = c.hook_error;
    EXPECT_FALSE(serve_synchronized(c.frame)) << c.name;
    EXPECT_EQ(alias_of(kPeerId), "PeerAlias") << c.name;
    EXPECT_EQ(alias_of(30), "Thirty") << c.name;
  }
}

TEST_F(LiveServerMessagesTest, OnlyThePeersOwnAppliedAliasIsKeptForItsConfiguredRow) {
  db::testing::TempDatabase temp;
  database = db::schema::open_main_database(temp.path()).value();
  for (const char* host : {"peer.example", "s30.example"}) {
    server_link_persistence::CreateLinkedServerRequest create;
    create.hostname = host;
    create.port = 8888;
    create.password = protocol::SecretBytes("link-secret");
    create.remote_password = protocol::SecretBytes("remote-secret");
    create.authentication = server_link_persistence::LinkAuthMode::Password;
    create.reconnect_seconds = 30;
    const auto created = server_link_persistence::create_linked_server({*database, nullptr}, create, true);
    ASSERT_TRUE(created) << host << ": " << static_cast<int>(created.error().kind());
    configured_links.push_back(server_link_persistence::LinkTarget{
        .hostname = host, .endpoint = "[" + std::string(host) + "]:8888", .port = 8888});
  }
  const auto stored_aliases = [&] {
    std::vector<std::string> aliases;
    const auto rows = server_link_persistence::list_all_linked_servers({*database, nullptr});
    for (const auto& row : rows.value()) {
      aliases.push_back(row.hostname + "=" + row.alias);
    }
    return aliases;
  };
  const auto before = stored_aliases();
  const struct {
    const char* name;
    std::string frame;
    std::optional<LinkSyncErrorId> hook_error;
    std::vector<std::string> stored;
  } cases[] = {
      {"the alias of a server behind the peer", envelope(8029, "s30 Thirty 1", 30), std::nullopt, before},
      {"the peer's own, refused by the hook", envelope(8029, "peer.example Refused 1"),
       "inbound-server-alias-projection", before},
      {"the peer's own", envelope(8029, "peer.example Renamed 1"), std::nullopt,
       {"peer.example=Renamed", before[1]}},
  };
  for (const auto& c : cases) {
    rebuild();
    add_peer_entry();
    behind_peer({{30, kPeerId}});
    hook->alias_error = c.hook_error;
    serve_synchronized(c.frame);
    EXPECT_EQ(stored_aliases(), c.stored) << c.name;
  }
}

TEST_F(LiveServerMessagesTest, StatisticsOfAServerBehindThePeerAreProjectedAndPassedOn) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  behind_peer({{30, kPeerId}});
  EXPECT_TRUE(serve_synchronized(envelope(214, "5 6 7 8", 30)));
  EXPECT_EQ(hook->stats, (std::vector<std::pair<LinkServerId, bool>>{{30, false}})) << "not a fresh start";
  const auto given = drain(other);
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1], (Inner{30, 214, "5 6 7 8"}));
  EXPECT_FALSE(serve_synchronized(wire_frame(214, "5 6 7 8"))) << "statistics that came as themselves";
}

// A peer (20) with a chain behind it: 30 behind the peer, 31 behind 30, 32 behind 31 (three
// hops behind the peer), 33 and 34 behind 32, 35 behind 34; 36 beside them behind the peer.
class ServerRemovalTest : public LiveServerMessagesTest {
 protected:
  ServerRemovalTest() { add_chain(); }
  void add_chain() { behind_peer({{30, kPeerId}, {31, 30}, {32, 31}, {34, 32}, {33, 32}, {35, 34}, {36, kPeerId}}); }
};

TEST_F(ServerRemovalTest, ANamedServerIsResolvedUnderThePeerOnly) {
  const struct {
    const char* name;
    std::string text;
    LinkGeneration generation;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"the peer's host in another case", "PEER.example", kGeneration, kPeerId},
      {"the peer's alias", "peeralias", kGeneration, kPeerId},
      {"a server behind the peer", "s32.example", kGeneration, 32},
      {"a server nobody announces", "s99.example", kGeneration, std::nullopt},
      {"another generation", "s32.example", kGeneration + 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_removed_server(directory(), kPeer, c.generation, c.text), c.expected) << c.name;
  }
}

TEST_F(ServerRemovalTest, ASubtreeIsTheServerAndEveryServerBehindItNamedFirst) {
  LinkServerDirectory copy = directory();
  const auto subtree = remove_server_subtree(copy, kPeer, 32);
  ASSERT_TRUE(subtree);
  EXPECT_EQ(subtree->link_ids, (std::vector<std::int32_t>{32, 33, 34, 35}));
  EXPECT_EQ(subtree->removed.size(), 4u);
  EXPECT_EQ(subtree->removed[0], (RemovedServer{"s32.example", "s31.example"}));
  std::vector<std::int32_t> left;
  for (const auto& announced : copy.servers_via.at(kPeer)) left.push_back(announced.link_id);
  EXPECT_EQ(left, (std::vector<std::int32_t>{30, 31, 36}));
  EXPECT_FALSE(remove_server_subtree(copy, kPeer, kPeerId)) << "the peer itself is no server behind it";
}

TEST_F(ServerRemovalTest, ARouteIsDetachedOnlyWhenItLeadsThroughTheSynchronizedPeer) {
  state().sessions.at(kPeer).state = LinkSessionState::Synchronized;
  add_session(kOther, 40, LinkSessionState::Synchronized);
  EXPECT_EQ(detach_peer_route(state(), kPeer, kGeneration, kPeerId), (RouteDetach{false, false}));
  EXPECT_EQ(detach_peer_route(state(), kPeer, kGeneration, 40), (RouteDetach{true, false}));
  EXPECT_EQ(detach_peer_route(state(), kPeer, kGeneration + 1, 32), (RouteDetach{true, false}));
  EXPECT_EQ(detach_peer_route(state(), kPeer, kGeneration, 32), (RouteDetach{false, true}));
  EXPECT_FALSE(state().topology.server_name_by_link_id.contains(32));
  EXPECT_EQ(detach_peer_route(state(), kPeer, kGeneration, 32), (RouteDetach{true, false})) << "gone already";
}

TEST_F(ServerRemovalTest, ADisconnectThreeHopsBehindThePeerRemovesItsSubtreeAndGoesOnOnce) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  EXPECT_TRUE(serve_synchronized(envelope(8004, "S32.example", 31)));
  EXPECT_EQ(via_ids(), (std::vector<std::int32_t>{30, 31, 36}));
  for (const std::int32_t id : {32, 33, 34, 35}) EXPECT_FALSE(state().topology.server_name_by_link_id.contains(id));
  EXPECT_TRUE(state().topology.server_name_by_link_id.contains(31));
  const std::vector<std::pair<LinkServerId, LinkGeneration>> offline{
      {32, kGeneration}, {33, kGeneration}, {34, kGeneration}, {35, kGeneration}};
  EXPECT_EQ(hook->offline, offline) << "once per removed server, the named one first";
  const auto given = drain(other);
  ASSERT_EQ(given.size(), 2u) << "the committing statistics and one copy of the notice";
  EXPECT_EQ(given[1], (Inner{31, 8004, "S32.example"}));
  ASSERT_EQ(state().departures.size(), 4u);
  EXPECT_EQ(state().departures[0].reason.kind, LinkEndKind::RemoteDisconnect);
  EXPECT_EQ(state().departures[0].reason.text, "Handler_SrvRemoteDisconnect from peer.example");
  EXPECT_EQ(sink->lost.size(), 4u) << "the operators hear of each server";
}

TEST_F(ServerRemovalTest, ADisconnectOfAServerUnknownHereIsOnlyPassedOn) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  EXPECT_TRUE(serve_synchronized(envelope(8004, "s99.example", 31)));
  EXPECT_EQ(via_ids().size(), 7u);
  EXPECT_TRUE(hook->offline.empty());
  const auto given = drain(other);
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1], (Inner{31, 8004, "s99.example"}));
}

TEST_F(ServerRemovalTest, ADisconnectNamingThePeerWithdrawsItsLink) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  EXPECT_FALSE(serve_synchronized(envelope(8004, "PeerAlias", 31)));
  EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::Displaced);
  EXPECT_FALSE(directory().direct_servers.contains(kPeer));
  EXPECT_FALSE(directory().servers_via.contains(kPeer));
  const auto given = drain(other);
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1], (Inner{31, 8004, "PeerAlias"})) << "the received notice goes on";
  ASSERT_FALSE(state().departures.empty());
  EXPECT_EQ(state().departures[0].reason.kind, LinkEndKind::RemoteDisconnect);
}

TEST_F(ServerRemovalTest, AWithdrawalRemovesItsServerWithTheReasonItGives) {
  const struct {
    const char* name;
    std::string frame;
    bool reads_on;
    std::vector<std::int32_t> left;
    std::string reason;
  } cases[] = {
      {"from a server behind the peer", envelope(8027, " leaving ", 34), true, {30, 31, 32, 33, 36}, " leaving "},
      {"blank, from a server behind the peer", envelope(8027, "  ", 34), true, {30, 31, 32, 33, 36}, "s34"},
      {"from the peer itself", envelope(8027, "bye"), false, {}, "bye"},
      {"blank, from the peer itself", envelope(8027, ""), false, {}, "peer-name"},
      // On its own it is the peer's kill: the link ends, as a lost one the peer ended.
      {"as itself", wire_frame(8027, "bye"), false, {30, 31, 32, 34, 33, 35, 36}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild();
    add_peer_entry();
    add_chain();
    add_session(kOther, 40, LinkSessionState::Synchronized);
    EXPECT_EQ(serve_synchronized(c.frame), c.reads_on);
    std::vector<std::int32_t> left;
    if (directory().servers_via.contains(kPeer)) left = via_ids();
    EXPECT_EQ(left, c.left);
    const auto& asked = state().sessions.at(kPeer).asked_end;
    if (c.reason.empty()) {
      EXPECT_TRUE(state().departures.empty());
      ASSERT_TRUE(asked);
      EXPECT_EQ(asked->kind, LinkEndKind::PeerKill);
      continue;
    }
    EXPECT_FALSE(asked);
    ASSERT_FALSE(state().departures.empty());
    EXPECT_EQ(state().departures[0].reason.kind, LinkEndKind::PeerWithdrawal);
    EXPECT_EQ(state().departures[0].reason.text, c.reason);
  }
}

TEST_F(ServerRemovalTest, ASubtreeWithAServerRoutedElsewhereEndsTheLinkAndSendsNothing) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  state().topology.server_name_by_link_id[35] = kOther;
  EXPECT_FALSE(serve_synchronized(envelope(8004, "s32.example", 31)));
  EXPECT_EQ(via_ids().size(), 7u) << "the directory is unchanged";
  EXPECT_TRUE(state().departures.empty());
  EXPECT_TRUE(hook->offline.empty());
  EXPECT_EQ(drain(other).size(), 1u) << "only the committing statistics";
}

}  // namespace
}  // namespace korvane::server_link::frame_loop_test

#include "links/runtime/link_directory.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_state_fixture.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/runtime/recently_closed_links.hpp"

namespace korvane::server_link {
namespace {

ServerAnnouncement announcement(std::string host, std::int32_t link_id, std::int32_t parent = 0) {
  ServerAnnouncement record;
  record.host = std::move(host);
  record.software = "Korvane Server 1.1.6";
  record.server_name = "x";
  record.link_id = link_id;
  record.parent_link_id = parent;
  record.port = 8888;
  return record;
}

// Peer "b" links directly (id 20) and announces c (21, behind b), d (22, behind c) and e (23,
// whose parent 99 is not in the list).
LinkServerDirectory directory_with_peer() {
  LinkServerDirectory directory = new_link_server_directory();
  directory.direct_servers["b"] = DirectServerEntry{announcement("b.example", 20), 4};
  directory.servers_via["b"] = {announcement("c.example", 21, 20), announcement("d.example", 22, 21),
                                announcement("e.example", 23, 99)};
  directory.peer_index["b"] = PeerCatchUp{4, {}, {}};
  return directory;
}

TEST(LinkDirectory, RemovingAPeerReportsItFirstThenEveryServerWithWhatItWasReachedThrough) {
  LinkServerDirectory copy = directory_with_peer();
  auto waiter = copy.notifier->subscribe();
  const std::vector<RemovedServer> expected{{"b.example", std::nullopt},
                                            {"c.example", "b.example"},
                                            {"d.example", "c.example"},
                                            {"e.example", "b.example"}};
  EXPECT_EQ(remove_server_from_directory(copy, "b"), expected);
  EXPECT_TRUE(copy.direct_servers.empty());
  EXPECT_TRUE(copy.servers_via.empty());
  EXPECT_TRUE(copy.peer_index.empty());
  EXPECT_EQ(copy.revision, 1u);
  EXPECT_EQ(waiter.has_changed(), true);
}

TEST(LinkDirectory, ServersViaAPeerWithoutDirectEntryNameThemselves) {
  LinkServerDirectory directory = directory_with_peer();
  directory.direct_servers.clear();
  const auto removed = collect_servers_via(directory, "b");
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0].reached_through, "c.example");  // no parent 20 in the list: its own host
  EXPECT_EQ(removed[1].reached_through, "c.example");
  EXPECT_EQ(removed[2].reached_through, "e.example");
  EXPECT_TRUE(collect_servers_via(directory, "nobody").empty());
}

TEST(LinkDirectory, ChangesAreRecordedOnlyForPeersWithACatchUpAndKeepTheirFirstSequence) {
  LinkServerDirectory copy = directory_with_peer();
  const std::vector<std::string> peers{"b", "unknown"};
  ASSERT_TRUE(record_announcement_for_peers(copy, peers, 7, announcement("f.example", 30, 7)));
  ASSERT_TRUE(record_message_for_peers(copy, peers, 7, 31, testing::frame(8004, "g.example")));
  EXPECT_EQ(copy.revision, 2u);
  ASSERT_EQ(copy.peer_index.size(), 1u);
  auto& changes = copy.peer_index.at("b").changes;
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.at(30).frame.type, 8011);
  EXPECT_EQ(changes.at(30).sequence, 1u);
  EXPECT_EQ(changes.at(31).sequence, 2u);

  // The server of id 30 goes again: the removal replaces its announcement, its sequence stays.
  ASSERT_TRUE(record_message_for_peers(copy, peers, 8, 30, testing::frame(8004, "f.example")));
  EXPECT_EQ(copy.revision, 3u);
  const RecordedServerChange& replaced = changes.at(30);
  EXPECT_FALSE(replaced.announcement);
  EXPECT_EQ(replaced.frame.type, 8004);
  EXPECT_EQ(replaced.source_link_id, 8);
  EXPECT_EQ(replaced.sequence, 1u);
}

TEST(LinkDirectory, AnAnnouncementThatCannotBeEncodedChangesNothing) {
  LinkServerDirectory copy = directory_with_peer();
  ServerAnnouncement unencodable = announcement("f.example", 30, 7);
  unencodable.server_name = "\xF0\x9F\x98\x80";  // outside CP932
  const std::vector<std::string> peers{"b"};
  EXPECT_FALSE(record_announcement_for_peers(copy, peers, 7, unencodable));
  EXPECT_EQ(copy.revision, 0u);
  EXPECT_TRUE(copy.peer_index.at("b").changes.empty());
}

TEST(LinkDirectory, AnEntryIsFoundByEitherNameWithoutCase) {
  ServerAnnouncement named = announcement("hub.example", 5);
  ServerAnnouncement aliased = named;
  aliased.alias = "Hub";
  struct Case {
    std::string_view name;
    const ServerAnnouncement* record;
    bool found;
  };
  const Case cases[] = {
      {"hub.example", &named, true}, {"HUB.Example", &named, true}, {"hub", &named, false},
      {"", &named, false},           {"hUB", &aliased, true},       {"hub.example", &aliased, true},
      {"other", &aliased, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_entry_matches_name(c.name, *c.record) == c.record, c.found) << c.name;
  }
}

TEST(RecentlyClosedLinks, ConfiguredHostsStayWhileOtherNamesAreBounded) {
  RecentlyClosedLinks closed({"A.example"}, 2);
  closed.record("a.EXAMPLE", 3);
  closed.record("x", 3);
  closed.record("y", 4);
  closed.record("x", 5);  // refreshed: y is now the oldest
  closed.record("z", 3);
  EXPECT_EQ(closed.close_kind("A.example"), 3);
  EXPECT_EQ(closed.close_kind("X"), 5);
  EXPECT_EQ(closed.close_kind("y"), std::nullopt);
  EXPECT_EQ(closed.close_kind("z"), 3);
  EXPECT_EQ(closed.size(), 3u);
  for (int i = 0; i < 100; ++i) closed.record("n" + std::to_string(i), 3);
  EXPECT_EQ(closed.size(), 3u);
  EXPECT_EQ(closed.close_kind("a.example"), 3);
}

TEST(LinkRuntime, TheStartRecordReleasesTheHandleItHeld) {
  auto first = std::make_shared<LinkRuntime>(LinkRuntimeParts{});
  auto second = std::make_shared<LinkRuntime>(LinkRuntimeParts{});
  std::weak_ptr<LinkRuntime> watched = first;
  LinkSessionStart start = with_session_shared_handle(LinkSessionStart{}, std::move(first));
  start = with_session_shared_handle(std::move(start), second);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(start.runtime, second);
}

}  // namespace
}  // namespace korvane::server_link

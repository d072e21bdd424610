#include "links/sessions/commit/server_directory_updates.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::server_link::directory_updates_test {
namespace {

const std::string kPeer = "[peer.example]:8888";
const std::string kOther = "[other.example]:8888";
constexpr LinkGeneration kGeneration = 3;

ServerAnnouncement server(std::int32_t link_id, std::int32_t parent, std::uint16_t port = 8888) {
  return ServerAnnouncement{.host = "s" + std::to_string(link_id) + ".example", .software = "x", .server_name = "x",
                            .link_id = link_id, .parent_link_id = parent, .port = port};
}

LinkServerDirectory directory_with_peer() {
  LinkServerDirectory copy = new_link_server_directory();
  copy.direct_servers[kPeer] = DirectServerEntry{server(10, 1), kGeneration};
  return copy;
}

LinkFrame frame(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

TEST(RecordServersVia, RefusesAListThatDoesNotHangTogether) {
  struct Case {
    std::string name;
    std::vector<ServerAnnouncement> list;
  };
  const Case cases[] = {
      {"parent neither the peer nor earlier", {server(11, 99)}},
      {"parent announced only later", {server(12, 11), server(11, 10)}},
      {"a repeated link id", {server(11, 10), server(11, 10)}},
      {"the peer's own link id", {server(10, 10)}},
      {"a link id another peer announces", {server(21, 10)}},
  };
  for (const auto& c : cases) {
    LinkServerDirectory copy = directory_with_peer();
    copy.servers_via[kOther] = {server(21, 20)};
    EXPECT_FALSE(record_servers_via(copy, kPeer, c.list)) << c.name;
  }
  LinkServerDirectory empty = new_link_server_directory();
  EXPECT_FALSE(record_servers_via(empty, kPeer, {server(11, 10)})) << "no direct entry";
}

TEST(RecordServersVia, ADirectServerHoldingAnAnnouncedIdIsDisplacedAndItsRecordsLead) {
  LinkServerDirectory copy = directory_with_peer();
  copy.direct_servers[kOther] = DirectServerEntry{server(12, 1), 7};
  copy.servers_via[kOther] = {server(13, 12)};
  copy.servers_via[kPeer] = {server(11, 10), server(14, 10)};
  const std::uint64_t revision = copy.revision;
  auto change = record_servers_via(copy, kPeer, {server(11, 10), server(12, 11)});
  ASSERT_TRUE(change);
  EXPECT_EQ(change->displaced, std::vector<std::string>{kOther});
  EXPECT_EQ(change->removed, (std::vector<RemovedServer>{{"s12.example", std::nullopt},
                                                          {"s13.example", "s12.example"},
                                                          {"s14.example", "s10.example"}}))
      << "the displaced server and what was behind it, then the peer's server no longer announced";
  EXPECT_FALSE(copy.direct_servers.contains(kOther));
  EXPECT_EQ(copy.servers_via.at(kPeer).size(), 2u);
  EXPECT_GT(copy.revision, revision);
}

TEST(ApplyServerAlias, NamesThePeerOrAServerBehindIt) {
  LinkServerDirectory copy = directory_with_peer();
  copy.servers_via[kPeer] = {server(11, 10)};
  EXPECT_TRUE(apply_server_alias(copy, kPeer, kGeneration, 10, "peer-nick", 1));
  EXPECT_EQ(copy.direct_servers.at(kPeer).announcement.alias, "peer-nick");
  EXPECT_EQ(copy.direct_servers.at(kPeer).announcement.alias_flag, 1);
  EXPECT_TRUE(apply_server_alias(copy, kPeer, kGeneration, 11, "behind", 0));
  EXPECT_EQ(copy.servers_via.at(kPeer)[0].alias, "behind");
  const std::uint64_t revision = copy.revision;
  EXPECT_FALSE(apply_server_alias(copy, kPeer, kGeneration, 12, "unknown", 0));
  EXPECT_FALSE(apply_server_alias(copy, kPeer, kGeneration + 1, 10, "stale", 0));
  EXPECT_FALSE(apply_server_alias(copy, kOther, kGeneration, 10, "no entry", 0));
  EXPECT_EQ(copy.revision, revision);
}

TEST(TakePeerCatchUp, ReturnsOnlyTheChangesThatStillHoldInRecordingOrder) {
  LinkServerDirectory copy = directory_with_peer();
  copy.direct_servers[kOther] = DirectServerEntry{server(20, 1), 7};
  // Now standing: 20 (direct), 22 as recorded, 23 changed since its record.
  copy.servers_via[kOther] = {server(22, 20, 9000), server(23, 20, 9001)};
  PeerCatchUp entry{.generation = kGeneration};
  entry.sent_announcements = {{20, server(20, 1)}, {21, server(21, 20)}, {24, server(24, 20)}};
  const auto change = [](std::optional<ServerAnnouncement> announcement, std::uint16_t type, std::uint64_t sequence,
                         std::int32_t subject) {
    return RecordedServerChange{std::move(announcement), frame(type, std::to_string(subject)), sequence, subject, 1};
  };
  entry.changes = {
      {20, change(server(20, 1), 8011, 1, 20)},      // what the peer was told: nothing to say
      {21, change(std::nullopt, 8004, 5, 21)},       // told, and gone since: the removal
      {22, change(server(22, 20, 9000), 8011, 3, 22)},// new and standing as recorded
      {23, change(server(23, 20, 5555), 8011, 2, 23)},// recorded, then changed again: dropped
      {24, change(server(24, 20, 7777), 8011, 4, 24)},// changed, then gone: dropped
      {25, change(std::nullopt, 8004, 6, 25)},       // never told of it: nothing to remove
  };
  copy.peer_index[kPeer] = entry;
  const auto messages = take_peer_catch_up(copy, kPeer);
  std::vector<std::string> payloads;
  for (const auto& m : messages) payloads.emplace_back(m.frame.payload.data(), m.frame.payload.size());
  EXPECT_EQ(payloads, (std::vector<std::string>{"22", "21"}));
  EXPECT_FALSE(copy.peer_index.contains(kPeer));
  EXPECT_TRUE(take_peer_catch_up(copy, kPeer).empty());
}

}  // namespace
}  // namespace korvane::server_link::directory_updates_test

#include "links/sessions/initial_sync/initial_sync_selection.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

ServerAnnouncement sync_announcement(std::string host, std::int32_t link_id) {
  return ServerAnnouncement{.host = std::move(host), .link_id = link_id};
}

std::vector<std::string> sync_hosts_of(const std::vector<ServerAnnouncement>& servers) {
  std::vector<std::string> hosts;
  for (const auto& server : servers) hosts.push_back(server.host);
  return hosts;
}

SyncRemoteUser forwarded_user(std::string name, std::int32_t origin, LinkGeneration generation,
                      std::vector<std::string> channels = {}, std::uint32_t state = 0) {
  SyncRemoteUser user;
  user.record.name = std::move(name);
  user.origin_link_id = origin;
  user.origin_generation = generation;
  user.channels = std::move(channels);
  user.member_state = state;
  return user;
}

SyncMemberEntry own_member(std::string name, std::uint32_t state = 0) {
  return SyncMemberEntry{.state = state, .korvane_name = name, .name = name};
}

TEST(CollectLinkServerRecords, LeavesOutThePeerAndWhatLiesBehindIt) {
  LinkServerDirectory directory = new_link_server_directory();
  directory.direct_servers["[a.example]:8888"] = DirectServerEntry{sync_announcement("a.example", 11), 1};
  directory.direct_servers["[b.example]:8888"] = DirectServerEntry{sync_announcement("b.example", 12), 2};
  directory.direct_servers["[B.example]:8888"] = DirectServerEntry{sync_announcement("b-upper.example", 13), 3};
  directory.servers_via["[a.example]:8888"] = {sync_announcement("behind-a.example", 21), sync_announcement("far.example", 22)};
  directory.servers_via["[b.example]:8888"] = {sync_announcement("behind-b.example", 23)};
  directory.peer_index["[b.example]:8888"] = PeerCatchUp{.generation = 1};

  const auto servers = collect_link_server_records(directory, "[b.example]:8888", 9);

  // Keys in byte order: the upper-case name sorts first and differs from the peer's.
  EXPECT_EQ(sync_hosts_of(servers), (std::vector<std::string>{"b-upper.example", "a.example", "behind-a.example", "far.example"}));
  const auto& told = directory.peer_index.at("[b.example]:8888");
  EXPECT_EQ(told.generation, 9u) << "the earlier entry is replaced";
  EXPECT_EQ(told.sent_announcements.size(), 4u);
  EXPECT_EQ(told.sent_announcements.at(22).host, "far.example");
}

TEST(IndexAccountsByFoldedName, TheLaterAccountOfOneFoldedNameWins) {
  std::vector<accounts::LinkSyncAccount> accounts(3);
  accounts[0].username = "Alice";
  accounts[1].username = "bob";
  accounts[2].username = "ALICE";
  const auto index = index_accounts_by_folded_name(accounts);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("alice"), &accounts[2]);
}

TEST(MergeSupplementaryUsers, OnlyPeersOfThisSoftwareGetThem) {
  for (const bool korvane : {false, true}) {
    InitialSyncContent content;
    content.local_users.resize(1);
    content.supplementary_users.resize(2);
    content.supplementary_users[0].record.name = "guest1";
    content.supplementary_memberships = {{"guest1", "lobby"}, {"guest1", "Lobby"}, {"guest2", "lobby"}};
    content.channels = {OutgoingSyncChannel{.name = "Lobby"}, OutgoingSyncChannel{.name = std::string(33, 'x')}};
    content.supplementary_memberships.push_back({"guest1", std::string(33, 'x')});

    merge_supplementary_users(content, korvane);

    EXPECT_TRUE(content.supplementary_users.empty());
    EXPECT_TRUE(content.supplementary_memberships.empty());
    EXPECT_EQ(content.local_users.size(), korvane ? 3u : 1u);
    // Only memberships naming the folded channel name exactly; no channel with an invalid name.
    ASSERT_EQ(content.channels[0].members.size(), korvane ? 2u : 0u);
    EXPECT_TRUE(content.channels[1].members.empty());
    if (korvane) {
      EXPECT_EQ(content.channels[0].members[0].name, "guest1");
      EXPECT_EQ(content.channels[0].members[0].state, 1u);
      EXPECT_EQ(content.channels[0].members[1].korvane_name, "guest2");
    }
  }
}

TEST(SelectForwardedRemoteUsers, KeepsUsersOfAnnouncedServersFromOtherLinks) {
  const std::vector<SyncRemoteUser> users{forwarded_user("same-link", 11, 9), forwarded_user("kept", 11, 4),
                                          forwarded_user("unannounced", 99, 4), forwarded_user("also-kept", 12, 3)};
  const auto forwarded = select_forwarded_remote_users(users, 9, {11, 12});
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0]->record.name, "kept");
  EXPECT_EQ(forwarded[1]->record.name, "also-kept");
}

TEST(IndexForwardedChannels, AnInvalidChannelNameFailsTheIndex) {
  struct Case {
    std::string channel;
    bool valid;
  };
  const std::vector<Case> cases{{"Lobby", true},
                                {std::string(32, 'c'), true},
                                {std::string(33, 'c'), false},
                                {"", false},
                                {std::string("a\0b", 3), false},
                                {"a\nb", false},
                                {"a\rb", false}};
  for (const Case& c : cases) {
    const std::vector<SyncRemoteUser> users{forwarded_user("carol", 11, 1, {c.channel})};
    const std::vector<const SyncRemoteUser*> forwarded{&users[0]};
    EXPECT_EQ(index_forwarded_channels(forwarded).has_value(), c.valid) << c.channel.size();
  }
}

struct SyncChannelCase {
  OutgoingSyncChannel channel;
  std::vector<SyncRemoteUser> users;
  ForwardedChannelIndex index() const {
    std::vector<const SyncRemoteUser*> forwarded;
    for (const auto& user : users) forwarded.push_back(&user);
    return *index_forwarded_channels(forwarded);
  }
};

TEST(ChannelMemberList, AddsForwardedUsersOnceWithTheirRoles) {
  SyncChannelCase c;
  c.channel = OutgoingSyncChannel{.name = "Lobby", .members = {own_member("Alice")}, .operators = {"OPER"}, .voices = {"Voiced"},
                          .modes = kModeratedChannelBit};
  c.users = {forwarded_user("alice", 11, 1, {"lobby"}),      // already there in another letter case
             forwarded_user("oper", 11, 1, {"LOBBY"}),
             forwarded_user("voiced", 11, 1, {"lobby"}),
             forwarded_user("Oper", 12, 1, {"lobby"}),       // listed again under another case
             forwarded_user("gone", 11, 1, {"lobby"}, 2)};
  c.users.push_back(forwarded_user("oper2", 11, 1, {"lobby"}, 2));
  c.channel.operators.push_back("oper2");

  const auto members = build_channel_member_list(c.channel, c.index());

  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].name, "Alice");
  EXPECT_TRUE(members[1].op);
  EXPECT_FALSE(members[1].voice);
  EXPECT_TRUE(members[2].voice);
  EXPECT_EQ(members[3].name, "gone");
  EXPECT_FALSE(members[3].op || members[3].voice);
  EXPECT_EQ(members[4].state, 2u);
  EXPECT_FALSE(members[4].op) << "a member in state 2 gets no operator flag even when listed";
}

TEST(ChannelMemberList, VoiceNeedsTheModeratedBit) {
  SyncChannelCase c;
  c.channel = OutgoingSyncChannel{.name = "open", .voices = {"voiced"}};
  c.users = {forwarded_user("voiced", 11, 1, {"open"})};
  const auto members = build_channel_member_list(c.channel, c.index());
  ASSERT_EQ(members.size(), 1u);
  EXPECT_FALSE(members[0].voice);
}

TEST(CountChannelSyncFrames, CountsEachSectionFrameWithoutBuildingLists) {
  SyncChannelCase c;
  c.channel = OutgoingSyncChannel{.name = "Lobby",
                          .members = {own_member("Alice"), SyncMemberEntry{.korvane_name = "op", .name = "op", .op = true},
                                      SyncMemberEntry{.state = 2, .korvane_name = "x", .name = "x", .op = true}},
                          .operators = {"carol"}};
  c.users = {forwarded_user("ALICE", 11, 1, {"lobby"}), forwarded_user("carol", 11, 1, {"lobby"}), forwarded_user("Carol", 12, 1, {"lobby"})};
  const auto index = c.index();
  const std::vector<OutgoingSyncChannel> channels{c.channel, OutgoingSyncChannel{.name = "empty"}};

  // Lobby: 8008, Alice 400, op 400 + 8010, x 400, carol twice 400 + 8010 each (the count does
  // not fold forwarded users against one another); empty: its 8008.
  EXPECT_EQ(count_channel_sync_frames(channels, index), 1u + 1 + 2 + 1 + 2 + 2 + 1);
  // The list itself holds carol once.
  EXPECT_EQ(build_channel_member_list(c.channel, index).size(), 4u);

  const std::vector<OutgoingSyncChannel> invalid{OutgoingSyncChannel{.name = std::string(33, 'c')}};
  EXPECT_FALSE(count_channel_sync_frames(invalid, index).has_value());
}

}  // namespace
}  // namespace korvane::server_link

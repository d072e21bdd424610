#include "links/sessions/initial_sync/initial_sync_content.hpp"

#include "links/sessions/initial_sync/initial_sync_selection.hpp"

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

TEST(InitialSyncContentFrom, TheSnapshotsSessionsBecomeUserRecords) {
  InitialLinkSync gathered;
  OnlineSessionView session;
  session.name = "Alice";
  session.registered = true;
  session.account_id.fill(3);
  session.level = 2;
  session.secondary_text = "client 2";
  session.ipv4_field = {1, 192, 0, 2, 7};
  session.link_credential = protocol::SecretBytes("cred");
  session.uploads_in_progress = 1;
  session.downloads_in_progress = 2;
  session.uploads_total = 30;
  session.downloads_total = 40;
  session.reported_limit_a = 5;
  session.reported_limit_b = -1;
  session.share_count = 120;
  session.login_time = 1700000000;
  session.data_port = 6699;
  session.cloaked = true;
  session.link_speed = 7;
  gathered.snapshot.online.push_back(std::move(session));
  OnlineSessionView hidden_address;
  hidden_address.name = "bob";
  hidden_address.ipv4_field = {0, 10, 0, 0, 1};
  gathered.snapshot.online.push_back(std::move(hidden_address));
  gathered.snapshot.channels = {
      ChannelLinkView{.name = "Lobby", .topic = "hi", .members = {"Alice", "bob", "carol"}, .operators = {"ALICE"},
                      .voices = {"bob", "alice"}, .member_limit = 30, .level = 2, .modes = 4},
      ChannelLinkView{.name = "open", .members = {"bob"}, .voices = {"bob"}}};
  gathered.snapshot.filename_blocks = std::vector<std::string>{"*.exe"};
  gathered.snapshot.online_user_count = 5'000'000'000;
  gathered.snapshot.share_totals = {.files = 9, .bytes = 10};
  gathered.snapshot.capacity = 300;
  gathered.snapshot.settings.first_text = "hub.example";
  gathered.snapshot.settings.second_text = "Hub";
  gathered.online_names = {{"ALICE", "2001:db8::1"}, {"bob", std::nullopt}, {"carol", "not an address"}};

  const InitialSyncContent content = initial_sync_content_from(std::move(gathered));

  ASSERT_EQ(content.local_users.size(), 2u);
  const SyncLocalUser& alice = content.local_users[0];
  const auto& record = alice.record;
  EXPECT_TRUE(alice.registered);
  EXPECT_EQ(alice.account_id[0], 3);
  EXPECT_EQ(alice.link_credential.expose().view(), "cred");
  EXPECT_EQ(record.name, "Alice");
  EXPECT_EQ(record.third_text, "client 2");
  EXPECT_EQ(record.level, 2);
  EXPECT_EQ(record.value4, 0xC0000207u);
  EXPECT_EQ(record.value5, 6699);
  // Totals of uploads and downloads, then uploads and downloads in progress.
  EXPECT_EQ((std::vector<std::uint64_t>{record.value6, record.value7, record.value8, record.value9}),
            (std::vector<std::uint64_t>{30, 40, 1, 2}));
  EXPECT_EQ(record.value10, 5);
  EXPECT_EQ(record.value11, -1);
  EXPECT_EQ(record.value12, 7);
  EXPECT_EQ(record.value13, 120u);
  EXPECT_EQ(record.flag_byte, 1);
  EXPECT_EQ(record.state_word, 1700000000u);
  EXPECT_EQ(content.local_users[1].record.value4, 0u) << "no address without its presence byte";

  ASSERT_EQ(content.channels.size(), 2u);
  const OutgoingSyncChannel& lobby = content.channels[0];
  EXPECT_EQ(lobby.member_limit, 30);
  EXPECT_EQ(lobby.level, 2);
  EXPECT_EQ(lobby.modes, 4u);
  ASSERT_EQ(lobby.members.size(), 3u);
  EXPECT_EQ(lobby.members[1].korvane_name, "bob");
  struct Roles {
    bool op;
    bool voice;
  };
  const Roles expected[] = {{true, false}, {false, true}, {false, false}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lobby.members[i].op, expected[i].op) << i;
    EXPECT_EQ(lobby.members[i].voice, expected[i].voice) << i;
  }
  EXPECT_FALSE(content.channels[1].members[0].voice) << "no voice without the moderated bit";
  EXPECT_EQ(content.filename_blocks, std::vector<std::string>{"*.exe"});
  EXPECT_EQ(content.statistics.users, std::numeric_limits<std::int32_t>::max()) << "saturated";
  EXPECT_EQ(content.statistics.files, 9);
  EXPECT_EQ(content.statistics.session_limit, 300);
  EXPECT_EQ(content.own_name, "hub.example");
  EXPECT_EQ(content.own_alias, "Hub");
  ASSERT_EQ(content.addresses.size(), 1u) << "only parseable addresses, by folded name";
  EXPECT_TRUE(content.addresses.contains("alice"));
}

// A user known through another link keeps its origin, so that a new link can be told of it
// under its home server, with the values, credential, address and channels it arrived with.
TEST(InitialSyncContentFrom, AUserOfAnotherLinkKeepsItsOriginAndWhatItArrivedWith) {
  InitialLinkSync gathered;
  RemoteUserView carol;
  carol.name = "carol";
  carol.server = "hub.example";
  carol.origin_generation = 7;
  carol.origin_link_id = 40;
  carol.credential = protocol::SecretBytes("carol-credential");
  carol.third_text = "client 1.0";
  carol.level = 2;
  carol.ipv4 = 0x0A000001;
  carol.data_port = 6699;
  carol.update_values = {1, 2, 3, 4, -1, 6, 120};
  carol.link_speed = 9;
  carol.flag_bits = 3;
  carol.state_word = 1767323045;
  carol.ipv6 = server_link_transport::Ipv6Bytes{};
  carol.ipv6->back() = 1;
  carol.balance = 40;
  carol.channels = {"Lobby", "music"};
  gathered.snapshot.remote.push_back(std::move(carol));

  const InitialSyncContent content = initial_sync_content_from(std::move(gathered));

  ASSERT_EQ(content.remote_users.size(), 1u);
  const SyncRemoteUser& user = content.remote_users[0];
  EXPECT_EQ(user.origin_generation, 7u);
  EXPECT_EQ(user.origin_link_id, 40);
  EXPECT_EQ(user.credential.expose().view(), "carol-credential");
  EXPECT_EQ(user.flag_bits, 3u);
  EXPECT_EQ(user.balance, std::optional<std::int64_t>{40});
  ASSERT_TRUE(user.address.has_value());
  EXPECT_EQ(user.address->back(), 1);
  EXPECT_EQ(user.channels, (std::vector<std::string>{"Lobby", "music"}));
  EXPECT_EQ(user.member_state, 0u);
  const auto& record = user.record;
  EXPECT_EQ(record.name, "carol");
  EXPECT_EQ(record.third_text, "client 1.0");
  EXPECT_EQ(record.level, 2);
  EXPECT_EQ(record.value4, 0x0A000001u);
  EXPECT_EQ(record.value5, 6699);
  EXPECT_EQ((std::vector<std::uint64_t>{record.value6, record.value7, record.value8, record.value9, record.value13}),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 120}));
  EXPECT_EQ(record.value10, -1);
  EXPECT_EQ(record.value11, 6);
  EXPECT_EQ(record.value12, 9);
  EXPECT_EQ(record.state_word, 1767323045u);
}

// The guild users presented to a new link bring the shared channels they are in, so that a join
// made before the link formed is in the channel's member list, after its local members.
TEST(InitialSyncContentFrom, PresentedGuildUsersBringTheirSharedChannelMemberships) {
  InitialLinkSync gathered;
  gathered.snapshot.guild_presentations = {
      GuildPresentationView{.name = "ann(AB)", .server = "ab.example", .channels = {"#lobby", "#music"}},
      GuildPresentationView{.name = "bea(AB)", .server = "ab.example"},
      GuildPresentationView{.name = "cid(CD)", .server = "cd.example", .channels = {"#lobby"}}};
  gathered.snapshot.channels = {ChannelLinkView{.name = "#Lobby", .members = {"carol"}},
                                ChannelLinkView{.name = "#music"}, ChannelLinkView{.name = "#quiet"}};

  InitialSyncContent content = initial_sync_content_from(std::move(gathered));

  std::vector<std::string> presented;
  for (const auto& user : content.supplementary_users) presented.push_back(user.record.name);
  EXPECT_EQ(presented, (std::vector<std::string>{"ann(AB)", "bea(AB)", "cid(CD)"}));
  std::vector<std::pair<std::string, std::string>> memberships;
  for (const auto& membership : content.supplementary_memberships) {
    memberships.emplace_back(membership.user, membership.channel);
  }
  EXPECT_EQ(memberships, (std::vector<std::pair<std::string, std::string>>{
                             {"ann(AB)", "#lobby"}, {"ann(AB)", "#music"}, {"cid(CD)", "#lobby"}}));

  merge_supplementary_users(content, true);
  const auto members_of = [](const OutgoingSyncChannel& channel) {
    std::vector<std::pair<std::string, std::uint32_t>> listed;
    for (const auto& member : channel.members) listed.emplace_back(member.korvane_name, member.state);
    return listed;
  };
  using Listed = std::vector<std::pair<std::string, std::uint32_t>>;
  ASSERT_EQ(content.channels.size(), 3u);
  EXPECT_EQ(members_of(content.channels[0]), (Listed{{"carol", 0}, {"ann(AB)", 1}, {"cid(CD)", 1}}));
  EXPECT_EQ(members_of(content.channels[1]), (Listed{{"ann(AB)", 1}}));
  EXPECT_TRUE(content.channels[2].members.empty());
}

}  // namespace
}  // namespace korvane::server_link

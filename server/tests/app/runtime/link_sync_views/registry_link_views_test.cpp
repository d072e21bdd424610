#include "app/runtime/link_sync_views/registry_link_views.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "name_key.hpp"

namespace korvane::runtime_bootstrap {
namespace {

remote_user_directory::RemoteUser remote_user(std::string name, remote_user_directory::ServerId server) {
  remote_user_directory::RemoteUser user;
  user.nickname = std::move(name);
  user.link = 1;
  user.server_id = server;
  return user;
}

// The directory's server ids are link ids: the view names each user's server from the
// directory's own server records, and a server it has no record of stays unnamed.
TEST(RemoteDirectoryLinkView, NamesEachUsersServerAndKeepsTheRevisionOfTheCopy) {
  auto directory = std::make_shared<remote_user_directory::RemoteUserDirectory>();
  ASSERT_TRUE(directory->record_remote_server({5, "hub.example", "", 1, 0}).has_value());
  ASSERT_TRUE(directory->record_remote_user(remote_user("carol", 5)).has_value());
  ASSERT_TRUE(directory->record_remote_user(remote_user("dave", 5)).has_value());
  ASSERT_TRUE(directory->record_remote_user(remote_user("erin", 9)).has_value());
  auto view = remote_directory_link_view(directory);
  auto copied = view->snapshot_remote_users();
  ASSERT_TRUE(copied.has_value());
  std::map<std::string, std::string> servers;
  for (const auto& user : copied->first) servers.emplace(user.name, user.server);
  EXPECT_EQ(servers, (std::map<std::string, std::string>{{"carol", "hub.example"}, {"dave", "hub.example"}, {"erin", ""}}));
  EXPECT_EQ(copied->second, view->revision().value());
}

// A new link is told about a user of another link as that link reported it: the view carries
// the reporting link session and the home server, the credential, the record values, the address,
// the balance and the channels. An address the link did not report stays absent.
TEST(RemoteDirectoryLinkView, CarriesWhatANewLinkIsToldOfEachUser) {
  auto directory = std::make_shared<remote_user_directory::RemoteUserDirectory>();
  auto carol = remote_user("carol", 5);
  carol.link = 7;
  carol.level = 2;
  carol.credential = std::make_shared<const std::string>("carol-credential");
  carol.ipv4 = 0x0A000001;
  carol.data_port = 6699;
  carol.update_values = {1, 2, 3, 4, -1, 6, 120};
  carol.speed = 9;
  carol.received_text = "client 1.0";
  carol.received_narrow = 3;
  carol.received_wide = 1767323045;
  carol.received_address[15] = 1;
  carol.point_balance = 40;
  ASSERT_TRUE(directory->record_remote_user(std::move(carol)).has_value());
  ASSERT_EQ(directory->add_remote_user_channel(7, "carol", "Lobby"), remote_user_directory::MembershipChange::Changed);
  ASSERT_TRUE(directory->record_remote_user(remote_user("dave", 9)).has_value());

  auto copied = remote_directory_link_view(directory)->snapshot_remote_users();
  ASSERT_TRUE(copied.has_value());
  ASSERT_EQ(copied->first.size(), 2u);
  const auto& users = copied->first;
  const auto found = std::find_if(users.begin(), users.end(), [](const auto& user) { return user.name == "carol"; });
  ASSERT_NE(found, users.end());
  EXPECT_EQ(found->origin_generation, 7u);
  EXPECT_EQ(found->origin_link_id, 5);
  EXPECT_EQ(found->credential.expose().view(), "carol-credential");
  EXPECT_EQ(found->level, 2);
  EXPECT_EQ(found->ipv4, 0x0A000001u);
  EXPECT_EQ(found->data_port, 6699);
  EXPECT_EQ(found->update_values, (std::array<std::int64_t, 7>{1, 2, 3, 4, -1, 6, 120}));
  EXPECT_EQ(found->link_speed, 9);
  EXPECT_EQ(found->third_text, "client 1.0");
  EXPECT_EQ(found->flag_bits, 3u);
  EXPECT_EQ(found->state_word, 1767323045u);
  ASSERT_TRUE(found->ipv6.has_value());
  EXPECT_EQ((*found->ipv6)[15], 1);
  EXPECT_EQ(found->balance, std::optional<std::int64_t>{40});
  EXPECT_EQ(found->channels, std::vector<std::string>{"Lobby"});
  const auto& dave = found == users.begin() ? users[1] : users[0];
  EXPECT_FALSE(dave.ipv6.has_value());
  EXPECT_TRUE(dave.channels.empty());
  EXPECT_TRUE(dave.credential.expose().view().empty());
}

TEST(ChannelRegistryLinkView, CopiesEveryChannelWithItsMembersInJoinOrderAndItsRoles) {
  auto registry = channel_membership::new_channel_registry(65535, protocol_text::ProtocolLocale::En);
  ASSERT_TRUE(registry.state->with([](channel_membership::ChannelRegistryState& state) {
    channel_membership::ChannelRecord record;
    record.name = "Lobby";
    record.topic = "hello";
    record.operators = {"alice"};
    record.voices = {"bob"};
    record.member_limit = 40;
    record.min_level = 2;
    record.mode = 4;
    for (const char* nick : {"bob", "alice"}) {
      channel_membership::ChannelMember member;
      member.nickname = nick;
      record.members.push_back(std::move(member));
    }
    state.channels.emplace("lobby", std::move(record));
    state.revision = 4;
  }));
  auto view = channel_registry_link_view(registry);
  EXPECT_EQ(view->revision().value(), 4u);
  const auto channels = view->snapshot_channels_for_link().value();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].name, "Lobby");
  EXPECT_EQ(channels[0].topic, "hello");
  EXPECT_EQ(channels[0].members, (std::vector<std::string>{"bob", "alice"}));
  EXPECT_EQ(channels[0].operators, std::vector<std::string>{"alice"});
  EXPECT_EQ(channels[0].voices, std::vector<std::string>{"bob"});
  EXPECT_EQ(channels[0].member_limit, 40);
  EXPECT_EQ(channels[0].level, 2);
  EXPECT_EQ(channels[0].modes, 4u);
}

TEST(SessionRegistryLinkView, AnEmptyRegistryHasNobodyOnline) {
  auto view = session_registry_link_view(session_registry::SessionRegistry::create());
  EXPECT_TRUE(view->session_revision().has_value());
  EXPECT_EQ(view->count_distinct_online_users().value(), 0u);
  EXPECT_TRUE(view->snapshot_online_sessions(10).value().empty());
  EXPECT_FALSE(view->lookup_online_user("alice").value().has_value());
  EXPECT_FALSE(view->read_link_state_record("alice").value().has_value());
  EXPECT_TRUE(view->snapshot_online_user_names().value().empty());
}

// A committed session of `name` at 192.0.2.<n>, as a login commits it.
session_registry::SessionHandle commit_user(session_registry::SessionRegistry& registry, std::string name,
                                            std::uint8_t n, std::optional<accounts::AccountId> account,
                                            std::uint16_t port) {
  session_registry::SessionId id;
  id.bytes[15] = n;
  auto handle = registry.reserve_additional_session(encoding::lowercase_chars(name), id).value();
  session_registry::CommittedIdentity identity;
  identity.name_key = encoding::lowercase_chars(name);
  identity.display_name = std::move(name);
  identity.secondary_text = "client 1.0";
  identity.user_id = account;
  identity.data_port = port;
  identity.uploads_total = 7;
  identity.transfer_totals_observed = true;
  session_registry::PeerAddress address;
  address.family = session_registry::PeerAddress::Family::V4;
  address.bytes[3] = n;
  auto channel = session_registry::create_client_egress(6400);
  EXPECT_TRUE(registry
                  .commit_session(handle, session_registry::CommitRequest{
                                              .egress = channel.egress,
                                              .identity = std::move(identity),
                                              .login_password = protocol::SecretBytes(std::string_view("pw")),
                                              .peer_address = address})
                  .has_value());
  return handle;
}

TEST(SessionRegistryLinkView, OnlineUsersAreTheirPrimarySessionsAsTheirRecordsAnnounceThem) {
  auto registry = session_registry::SessionRegistry::create();
  accounts::AccountId bob{};
  bob[0] = 2;
  commit_user(*registry, "carol", 1, std::nullopt, 0);
  commit_user(*registry, "Bob", 2, bob, 0);
  commit_user(*registry, "Bob", 3, bob, 6699);
  auto view = session_registry_link_view(registry);

  auto online = view->snapshot_online_sessions(2).value();
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(online[0].name, "Bob");
  EXPECT_TRUE(online[0].registered);
  EXPECT_EQ(online[0].account_id, bob);
  EXPECT_EQ(online[0].data_port, 6699);
  EXPECT_EQ(online[0].uploads_total, 7u);
  EXPECT_TRUE(online[0].link_credential.empty());
  EXPECT_EQ(online[1].name, "carol");
  EXPECT_EQ(online[1].secondary_text, "client 1.0");
  EXPECT_FALSE(online[1].link_credential.empty());
  EXPECT_EQ(online[1].reported_limit_a, -1);
  EXPECT_FALSE(view->snapshot_online_sessions(1).has_value());

  auto found = view->lookup_online_user("CAROL").value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "carol");
  EXPECT_EQ(found->link_credential, online[1].link_credential);
}

TEST(LinkSyncViews, AbsentRegistriesGiveNoView) {
  EXPECT_EQ(session_registry_link_view(nullptr), nullptr);
  EXPECT_EQ(remote_directory_link_view(nullptr), nullptr);
  EXPECT_EQ(channel_registry_link_view(channel_membership::ChannelRegistry{}), nullptr);
  EXPECT_EQ(login_consent_link_view(nullptr, {}), nullptr);
}

}  // namespace
}  // namespace korvane::runtime_bootstrap

#include "app/runtime/link_sync_views/registry_link_views.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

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

TEST(ChannelRegistryLinkView, CopiesEveryChannelWithItsMembersInJoinOrder) {
  auto registry = channel_membership::new_channel_registry(65535, protocol_text::ProtocolLocale::En);
  ASSERT_TRUE(registry.state->with([](channel_membership::ChannelRegistryState& state) {
    channel_membership::ChannelRecord record;
    record.name = "Lobby";
    record.topic = "hello";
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

TEST(LinkSyncViews, AbsentRegistriesGiveNoView) {
  EXPECT_EQ(session_registry_link_view(nullptr), nullptr);
  EXPECT_EQ(remote_directory_link_view(nullptr), nullptr);
  EXPECT_EQ(channel_registry_link_view(channel_membership::ChannelRegistry{}), nullptr);
  EXPECT_EQ(login_consent_link_view(nullptr, {}), nullptr);
}

}  // namespace
}  // namespace korvane::runtime_bootstrap

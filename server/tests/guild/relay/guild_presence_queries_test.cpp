#include "guild/relay/guild_presence_queries.hpp"

#include "guild_relay_fixture.hpp"

namespace korvane::guild {
namespace {

class GuildPresenceQueriesTest : public GuildRelayFixture {};

TEST_F(GuildPresenceQueriesTest, ANameTakenSinceTheAnnouncementIsQualifiedBeforeItIsShown) {
  const auto watcher = log_in("wat");
  for (const char* watched : {"joe", "joe(AB)"}) {
    ASSERT_TRUE(registry->add_hotlist_entry(watcher, encoding::lowercase_chars(watched), watched, 0));
  }
  // Shown bare, the user is watched under its name and under its alias.
  announce(online("joe"));
  EXPECT_EQ(received("wat"), (std::vector<std::string>{"209 joe 3", "209 joe(AB) 3"}));
  const GuildNameRules names{service};
  EXPECT_TRUE(names.presence_has_name("joe"));

  ASSERT_TRUE(remote_users->record_remote_user(remote_user_directory::RemoteUser{.nickname = "joe"}));
  const auto shown = find_visible_guild_user(*service, "joe(ab)");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->user.display_name, "joe(AB)");
  EXPECT_EQ(shown->server_name, "ab.example");
  // The bare name left; the alias, now the display name too, was online already.
  EXPECT_EQ(received("wat"), std::vector<std::string>{"210 joe"});
  EXPECT_FALSE(names.presence_has_name("joe"));
  EXPECT_TRUE(names.presence_has_name("joe(ab)"));
  // Once qualified it stays so: nothing more is told.
  EXPECT_TRUE(find_visible_guild_user(*service, "joe(AB)"));
  EXPECT_TRUE(received("wat").empty());
}

TEST_F(GuildPresenceQueriesTest, ACloakedUserIsFoundOnlyWhereCloakedUsersCount) {
  announce(online("kat", 100, 1));
  announce(online("ann"));
  EXPECT_TRUE(find_guild_user_refreshed(*service, "kat"));
  EXPECT_FALSE(find_visible_guild_user(*service, "kat"));
  const auto listed = list_visible_guild_users(*service);
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].user.nick, "ann");
  EXPECT_EQ(listed[0].server_name, "ab.example");
}

TEST_F(GuildPresenceQueriesTest, AUserWhosePeerLeftTheTableIsNotShown) {
  announce(online("ann"));
  ASSERT_TRUE(with_guild_peer_table(*service, [](GuildPeerTable& table) { table.entries.erase("ab.example"); }));
  EXPECT_FALSE(find_visible_guild_user(*service, "ann"));
  EXPECT_TRUE(list_visible_guild_users(*service).empty());
  EXPECT_FALSE(GuildWhoisUsers{service}.find_guild_user("ann"));
}

TEST_F(GuildPresenceQueriesTest, AQualifiedNameIsAGuildNameWhileItsPeerIsConfigured) {
  ASSERT_TRUE(with_guild_peer_table(*service, [](GuildPeerTable& table) {
    table.entries.at("cd.example").config.remote_abbreviation = "CD";
  }));
  struct Case {
    std::string name;
    bool guild;
  };
  const Case cases[] = {
      {"x(cd)", true}, {"x(CD.example)", true}, {"x(zz)", false}, {"x()", false}, {"(cd)", false}, {"x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_guild_name(*service, c.name), c.guild) << c.name;
}

TEST_F(GuildPresenceQueriesTest, WhoisFindsAGuildUserWithItsServer) {
  announce(online("ann", 1700000000));
  const auto found = GuildWhoisUsers{service}.find_guild_user("ANN");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->peer_server, "ab.example");
  EXPECT_EQ(found->shared_files, 7U);
  EXPECT_EQ(found->link_type, 3);
  EXPECT_EQ(found->login_time, 1700000000U);
  EXPECT_EQ(found->client, "client");
}

TEST_F(GuildPresenceQueriesTest, APeersUserIsNamedByItsRecordOrItsQualifiedNick) {
  announce(online("ann"));
  EXPECT_EQ(guild_sender_names(*service, origin(), std::nullopt, "ann"),
            (std::pair<std::string, std::string>{"ann", "ann(AB)"}));
  EXPECT_EQ(guild_sender_names(*service, origin(), std::nullopt, "zed"),
            (std::pair<std::string, std::string>{"zed(AB)", "zed(AB)"}));
}

// The sender of a peer's message is looked up with its display name refreshed: a bare name taken
// here since the announcement is qualified first (and stays so), one still free is kept, and the
// rest of the record is the directory's.
TEST_F(GuildPresenceQueriesTest, APeersSenderIsLookedUpUnderItsDisplayNameAsItIsNow) {
  announce(online("joe", 1700000000));
  announce(online("ann"));
  ASSERT_TRUE(remote_users->record_remote_user(remote_user_directory::RemoteUser{.nickname = "joe"}));
  struct Case {
    std::string nick;
    std::optional<std::string> display_name;
  };
  const Case cases[] = {{"joe", "joe(AB)"}, {"joe", "joe(AB)"}, {"ann", "ann"}, {"zed", std::nullopt}};
  for (const auto& c : cases) {
    const auto found = lookup_peer_user(*service, origin(), c.nick);
    if (!c.display_name) {
      EXPECT_FALSE(found) << c.nick;
      continue;
    }
    ASSERT_TRUE(found) << c.nick;
    EXPECT_EQ(found->display_name, c.display_name) << c.nick;
    EXPECT_EQ(found->alias, c.nick + "(AB)");
    EXPECT_EQ(found->nick, c.nick);
    EXPECT_EQ(found->peer, "ab.example");
    EXPECT_EQ(found->client, "client");
  }
  EXPECT_EQ(user("joe(AB)")->login_time, 1700000000);
}

}  // namespace
}  // namespace korvane::guild

// How the users of guild peers are named here: bare while the nick is free, else qualified,
// their aliases, and the names that find them.
#include <set>
#include <string>
#include <vector>

#include "guild_presence_fixture.hpp"
#include "name_key.hpp"

namespace korvane::guild {
namespace {

TEST_F(GuildPresenceDirectoryTest, ANameTakenHereIsQualifiedWithTheAbbreviationOrTheServerName) {
  const GuildRemoteUser from_ab = add("ab.example", 1, online("joe"), taken({"joe"}));
  const GuildRemoteUser from_srv1 = add("srv1", 2, online("joe", 100, "srv1"), taken({"joe"}));
  EXPECT_EQ(from_ab.display_name, "joe(AB)");
  EXPECT_EQ(from_ab.alias, "joe(AB)");
  EXPECT_EQ(from_srv1.display_name, "joe(srv1)");
  EXPECT_EQ(from_srv1.alias, "joe(srv1)");
  for (const char* typed : {"JOE(ab)", "joe(ab)", "joe(AB)"}) {
    EXPECT_EQ(display_of(typed), "joe(AB)") << typed;
  }
  EXPECT_EQ(display_of("Joe(SRV1)"), "joe(srv1)");
  EXPECT_FALSE(display_of("joe"));
}

TEST_F(GuildPresenceDirectoryTest, ANonAsciiNickIsQualifiedAndFoundInAnyCase) {
  // "\xC3\x89mile" is "Émile"; its folded form "émile" is taken here.
  const GuildRemoteUser user = add("ab.example", 1, online("\xC3\x89mile"), taken({"\xC3\xA9mile"}));
  EXPECT_EQ(user.display_name, "\xC3\x89mile(AB)");
  for (const char* typed : {"\xC3\x89MILE(ab)", "\xC3\xA9mile(ab)", "\xC3\x89mile(AB)"}) {
    EXPECT_EQ(display_of(typed), "\xC3\x89mile(AB)") << typed;
  }
  EXPECT_EQ(directory.display_name_in_use("\xC3\xA9mile(ab)"), NameUse::InUse);
  EXPECT_EQ(directory.alias_in_use("\xC3\xA9mile(ab)"), NameUse::InUse);
}

TEST_F(GuildPresenceDirectoryTest, TheFirstUserOfANameIsShownBareAndTheSecondQualified) {
  ASSERT_TRUE(directory.attach_peer("b.example", "b.example", std::string("B"), 3));
  EXPECT_EQ(add("ab.example", 1, online("sam")).display_name, "sam");
  EXPECT_EQ(add("b.example", 3, online("sam", 100, "b.example")).display_name, "sam(B)");
  EXPECT_EQ(directory.display_name_in_use("sam"), NameUse::InUse);
  EXPECT_EQ(directory.display_name_in_use("sam(b)"), NameUse::InUse);
}

TEST_F(GuildPresenceDirectoryTest, ForcedQualificationNeverShowsTheBareName) {
  EXPECT_EQ(add("ab.example", 1, online("Joe(AB)x"), taken({}), true).display_name, "Joe(AB)x(AB)");
}

TEST_F(GuildPresenceDirectoryTest, WithEveryCandidateTakenTheUserIsReachedByItsAliasOnly) {
  const GuildRemoteUser user = add("ab.example", 1, online("kim"), taken({"kim", "kim(ab)", "kim(ab.example)"}));
  EXPECT_FALSE(user.display_name);
  EXPECT_EQ(directory.display_name_in_use("kim"), NameUse::Free);
  auto found = directory.find_guild_user("kim(AB)");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->nick, "kim");
}

TEST_F(GuildPresenceDirectoryTest, AnAliasPastTheTokenLimitIsNotKept) {
  const std::string long_server(63, 's');
  ASSERT_TRUE(directory.attach_peer("long", long_server, std::nullopt, 4));
  const std::string nick(200, 'n');
  const GuildRemoteUser user = add("long", 4, online(nick, 100, long_server));
  EXPECT_FALSE(user.alias);
  EXPECT_EQ(user.display_name, nick);
  EXPECT_EQ(directory.alias_in_use(encoding::lowercase_chars(nick + "(" + long_server + ")")), NameUse::Free);
}

TEST_F(GuildPresenceDirectoryTest, ARefusedBareNickLeavesTheNameToItsHolder) {
  struct Case {
    std::string name;
    std::string nick;              // announced by srv1 after AB's joe
    std::set<std::string> taken;   // held here
    std::string display;           // srv1's user shown as
    std::string holder_of_bare;    // the peer found by the bare name, or "" for nobody
  };
  const Case cases[] = {
      {"another user's alias", "JOE(ab)", {}, "JOE(ab)(srv1)", "ab.example"},
      {"another user's display name", "Joe", {}, "Joe(srv1)", "ab.example"},
      {"held here", "ann", {"ann"}, "ann(srv1)", ""},
      {"free", "bea", {}, "bea", "srv1"},
  };
  for (const auto& c : cases) {
    GuildPresenceDirectory fresh;
    ASSERT_TRUE(fresh.attach_peer("ab.example", "ab.example", std::string("AB"), 1));
    ASSERT_TRUE(fresh.attach_peer("srv1", "srv1", std::nullopt, 2));
    ASSERT_TRUE(fresh.upsert_remote_user("ab.example", 1, online("joe"), false, taken({})));
    auto outcome = fresh.upsert_remote_user("srv1", 2, online(c.nick, 100, "srv1"), false, taken(c.taken));
    ASSERT_TRUE(outcome && outcome->new_record) << c.name;
    EXPECT_EQ(outcome->new_record->display_name, c.display) << c.name;
    auto by_bare = fresh.find_guild_user(c.nick);
    ASSERT_TRUE(by_bare) << c.name;
    EXPECT_EQ(*by_bare ? (*by_bare)->peer : std::string(), c.holder_of_bare) << c.name;
    auto by_display = fresh.find_guild_user(c.display);
    ASSERT_TRUE(by_display && *by_display) << c.name;
    EXPECT_EQ((*by_display)->nick, c.nick) << c.name;
    EXPECT_EQ((*fresh.find_guild_user("joe"))->peer, "ab.example") << c.name;
  }
}

TEST_F(GuildPresenceDirectoryTest, ASharedAliasIsWithdrawnOnlyByTheUserItNames) {
  ASSERT_TRUE(directory.attach_peer("p", "p.example", std::string("x"), 7));
  ASSERT_TRUE(directory.attach_peer("x", "x", std::nullopt, 8));
  add("p", 7, online("sam", 100, "p.example"));
  add("x", 8, online("sam", 100, "x"));
  ASSERT_TRUE(directory.remove_remote_user("p", 7, "sam").value());
  EXPECT_EQ(directory.alias_in_use("sam(x)"), NameUse::InUse);
  auto found = directory.find_guild_user("sam(x)");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->peer, "x");
}

TEST_F(GuildPresenceDirectoryTest, AQualifiedNameLeadsToItsPeerWhetherOrNotTheUserWasAnnounced) {
  struct Case {
    std::string typed;
    std::optional<GuildTarget> target;
  };
  add("ab.example", 1, online("Joe"));
  const Case cases[] = {
      {"joe", GuildTarget{"ab.example", "Joe"}},
      {"bob(AB)", GuildTarget{"ab.example", "bob"}},
      {"bob(ab.EXAMPLE)", GuildTarget{"ab.example", "bob"}},
      {"bob(zz)", std::nullopt},
      {"bob()", std::nullopt},
      {"b\"b(AB)", std::nullopt},
      {"nobody", std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = directory.resolve_guild_target(c.typed);
    ASSERT_TRUE(target) << c.typed;
    EXPECT_EQ(*target, c.target) << c.typed;
  }
}

TEST_F(GuildPresenceDirectoryTest, RequalificationMovesABareNameToItsQualifiedForm) {
  add("ab.example", 1, online("joe"));
  auto moved = directory.requalify_display_name("joe", taken({"joe"}));
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->first.display_name, "joe");
  // Its own alias may become its display name.
  EXPECT_EQ((*moved)->second.display_name, "joe(AB)");
  EXPECT_EQ(display_of("joe(ab)"), "joe(AB)");
  EXPECT_EQ(directory.display_name_in_use("joe"), NameUse::Free);
  auto again = directory.requalify_display_name("joe(ab)", taken({"joe"}));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace korvane::guild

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

// A user's alias finds it in any case until the user leaves, whether the nick is lower-case,
// mixed-case or not ASCII, and whether the suffix is the abbreviation or the server name; a new
// login of the same nick keeps the alias.
TEST_F(GuildPresenceDirectoryTest, AnAliasFindsItsUserUntilTheUserLeaves) {
  struct Case {
    std::string name;
    std::string peer;  // the fixture's peers: ab.example with abbreviation AB, srv1 with none
    std::uint64_t generation;
    std::string nick;
    std::string alias;
    std::vector<std::string> typed;  // each finds the user by its alias
    std::string key;
  };
  const Case cases[] = {
      {"lower-case nick", "ab.example", 1, "joe", "joe(AB)", {"joe(AB)", "JOE(ab)"}, "joe(ab)"},
      {"mixed-case nick", "ab.example", 1, "JoE", "JoE(AB)", {"joe(ab)", "JOE(AB)"}, "joe(ab)"},
      {"server name", "srv1", 2, "KiM", "KiM(srv1)", {"kim(SRV1)", "KIM(srv1)"}, "kim(srv1)"},
      {"not ASCII", "ab.example", 1, "\xC3\x89mile", "\xC3\x89mile(AB)", {"\xC3\xA9mile(ab)", "\xC3\x89MILE(AB)"},
       "\xC3\xA9mile(ab)"},
  };
  enum class Leave { Removed, Replaced, Detached };
  for (const Case& c : cases) {
    for (const Leave leave : {Leave::Removed, Leave::Replaced, Leave::Detached}) {
      const std::string label = c.name + " " + std::to_string(static_cast<int>(leave));
      GuildPresenceDirectory fresh;
      ASSERT_TRUE(fresh.attach_peer("ab.example", "ab.example", std::string("AB"), 1));
      ASSERT_TRUE(fresh.attach_peer("srv1", "srv1", std::nullopt, 2));
      auto added = fresh.upsert_remote_user(c.peer, c.generation, online(c.nick, 100, c.peer), false, taken({}));
      ASSERT_TRUE(added && added->new_record) << label;
      EXPECT_EQ(added->new_record->alias, c.alias) << label;
      for (const std::string& typed : c.typed) {
        auto found = fresh.find_guild_user_by_alias(typed);
        ASSERT_TRUE(found && *found) << label << " " << typed;
        EXPECT_EQ((*found)->nick, c.nick) << label << " " << typed;
      }
      EXPECT_EQ(fresh.alias_in_use(c.key), NameUse::InUse) << label;
      switch (leave) {
        case Leave::Removed: ASSERT_TRUE(fresh.remove_remote_user(c.peer, c.generation, c.nick).value()) << label; break;
        case Leave::Replaced: {
          auto replaced = fresh.upsert_remote_user(c.peer, c.generation, online(c.nick, 200, c.peer), false, taken({}));
          ASSERT_TRUE(replaced) << label;
          EXPECT_EQ(replaced->kind, UpsertKind::Replaced) << label;
          break;
        }
        case Leave::Detached: EXPECT_EQ(fresh.detach_peer_if_current(c.peer, c.generation).value().size(), 1U) << label; break;
      }
      auto found = fresh.find_guild_user_by_alias(c.typed.front());
      ASSERT_TRUE(found) << label;
      if (leave == Leave::Replaced) {
        ASSERT_TRUE(*found) << label;
        EXPECT_EQ((*found)->login_time, 200) << label;
        EXPECT_EQ((*found)->alias, c.alias) << label;
        EXPECT_EQ(fresh.alias_in_use(c.key), NameUse::InUse) << label;
      } else {
        EXPECT_FALSE(*found) << label;
        EXPECT_EQ(fresh.alias_in_use(c.key), NameUse::Free) << label;
      }
    }
  }
}

// When most of a peer's name bytes are left over from users gone, they are rewritten: the users
// that stay keep every name, their aliases' keys among them.
TEST_F(GuildPresenceDirectoryTest, UsersLeftAfterManyDeparturesKeepTheirAliases) {
  constexpr int kUsers = 1200;
  const auto nick_of = [](int i) { return (i % 2 == 0 ? "\xC3\x89mile" : "Ann") + std::to_string(i); };
  for (int i = 0; i < kUsers; ++i) add("ab.example", 1, online(nick_of(i)));
  for (int i = 0; i < kUsers; ++i) {
    if (i % 5 == 0) continue;
    ASSERT_TRUE(directory.remove_remote_user("ab.example", 1, nick_of(i)).value()) << i;
  }
  for (int i = 0; i < kUsers; i += 5) {
    const std::string nick = nick_of(i);
    auto found = directory.find_guild_user_by_alias(encoding::lowercase_chars(nick) + "(ab)");
    ASSERT_TRUE(found && *found) << nick;
    EXPECT_EQ((*found)->nick, nick);
    EXPECT_EQ((*found)->alias, nick + "(AB)");
    EXPECT_EQ((*found)->display_name, nick);
  }
  EXPECT_EQ(directory.alias_in_use("ann1(ab)"), NameUse::Free);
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

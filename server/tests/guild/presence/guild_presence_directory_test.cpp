#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "guild_presence_fixture.hpp"
#include "name_key.hpp"

namespace korvane::guild {
namespace {

TEST_F(GuildPresenceDirectoryTest, AnAnnouncementIsRefreshedOnlyForTheSameSpellingAndLoginTime) {
  struct Case {
    std::string name;
    UserOnline again;
    UpsertKind kind;
  };
  const Case cases[] = {
      {"same nick and login time", online("joe", 100), UpsertKind::Refreshed},
      {"new login time", online("joe", 101), UpsertKind::Replaced},
      {"other case", online("JOE", 100), UpsertKind::Replaced},
  };
  for (const auto& c : cases) {
    GuildPresenceDirectory fresh;
    ASSERT_TRUE(fresh.attach_peer("ab.example", "ab.example", std::string("AB"), 1));
    ASSERT_TRUE(fresh.upsert_remote_user("ab.example", 1, online("joe"), false, taken({})));
    // The receiver skips the account lookup exactly for the announcements that only refresh.
    EXPECT_EQ(fresh.holds_login("ab.example", 1, c.again.nick, c.again.login_time).value(),
              c.kind == UpsertKind::Refreshed)
        << c.name;
    auto again = fresh.upsert_remote_user("ab.example", 1, c.again, false, taken({"joe"}));
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->kind, c.kind) << c.name;
    ASSERT_TRUE(again->new_record) << c.name;
    if (c.kind == UpsertKind::Refreshed) {
      // The name taken since is not looked at again: the record keeps its display name.
      EXPECT_EQ(again->new_record->display_name, "joe") << c.name;
    } else {
      ASSERT_TRUE(again->old_record) << c.name;
      EXPECT_EQ(again->old_record->nick, "joe") << c.name;
      EXPECT_EQ(again->new_record->display_name, c.again.nick + "(AB)") << c.name;
      EXPECT_EQ(fresh.display_name_in_use("joe"), NameUse::Free) << c.name;
    }
  }
}

// A refresh says whether it changed what others are shown of the login, which then goes to the
// server links again.
TEST_F(GuildPresenceDirectoryTest, ARefreshTellsWhetherTheLoginsCountsChanged) {
  struct Case {
    std::string name;
    std::function<void(UserOnline&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"the same announcement", [](UserOnline&) {}, false},
      {"new level", [](UserOnline& u) { u.level = GuildUserLevel::Elite; }, true},
      {"new shared files", [](UserOnline& u) { u.shared = 9; }, true},
      {"new speed", [](UserOnline& u) { u.speed = 7; }, true},
      {"cloaked", [](UserOnline& u) { u.flags = 1; }, true},
      {"new client", [](UserOnline& u) { u.client = "other"; }, true},
  };
  for (const auto& c : cases) {
    GuildPresenceDirectory fresh;
    ASSERT_TRUE(fresh.attach_peer("ab.example", "ab.example", std::string("AB"), 1));
    const std::vector<UserOnline> first{online("joe")};
    std::vector<UserOnline> again{online("joe")};
    c.change(again[0]);
    const auto none = [](std::size_t, std::string_view) { return false; };
    for (const std::vector<UserOnline>* records : {&first, static_cast<const std::vector<UserOnline>*>(&again)}) {
      const std::vector<GuildUpsertItem> items{{&(*records)[0]}};
      auto run = fresh.apply_remote_users("ab.example", 1, items, none);
      ASSERT_TRUE(run && run->outcomes.size() == 1) << c.name;
      if (records == &first) continue;
      EXPECT_EQ(run->outcomes[0].kind, UpsertKind::Refreshed) << c.name;
      EXPECT_EQ(run->outcomes[0].counts_changed, c.changed) << c.name;
    }
  }
}

// A bare nick refused by either index or by the name test leaves no entry of its own under that
// name, and the holder of the name keeps it.
// However a user came to be shown (bare, qualified because its nick is taken, qualified by
// force, or bare and then requalified), its own peer finds it by its nick, lists it once,
// refreshes or replaces it, and removes it without a trace; the same nick on another peer is
// never mistaken for it.
TEST_F(GuildPresenceDirectoryTest, AUserIsFoundByItsPeerHoweverItIsShown) {
  struct Case {
    std::string name;
    std::set<std::string> taken;  // held here when announced
    bool force = false;
    bool requalify = false;
    std::string display;
  };
  const Case cases[] = {
      {"bare", {}, false, false, "joe"},
      {"taken here", {"joe"}, false, false, "joe(AB)"},
      {"forced", {}, true, false, "joe(AB)"},
      {"requalified", {}, false, true, "joe(AB)"},
  };
  for (const auto& c : cases) {
    GuildPresenceDirectory fresh;
    ASSERT_TRUE(fresh.attach_peer("ab.example", "ab.example", std::string("AB"), 1));
    ASSERT_TRUE(fresh.attach_peer("srv1", "srv1", std::nullopt, 2));
    ASSERT_TRUE(fresh.upsert_remote_user("ab.example", 1, online("joe"), c.force, taken(c.taken)));
    if (c.requalify) {
      ASSERT_TRUE(fresh.requalify_display_name("joe", taken({"joe"})).value()) << c.name;
    }
    // Another peer's joe, shown bare when the name is free.
    ASSERT_TRUE(fresh.upsert_remote_user("srv1", 2, online("Joe", 100, "srv1"), false, taken({})));
    auto mine = fresh.find_peer_user("ab.example", 1, "JOE").value();
    ASSERT_TRUE(mine) << c.name;
    EXPECT_EQ(mine->display_name, c.display) << c.name;
    EXPECT_EQ(fresh.find_peer_user("srv1", 2, "joe").value().value_or(GuildRemoteUser{}).nick, "Joe") << c.name;
    EXPECT_TRUE(fresh.holds_login("ab.example", 1, "joe", 100).value()) << c.name;
    EXPECT_EQ(fresh.guild_users_of_peer("ab.example").value().size(), 1U) << c.name;
    EXPECT_EQ(fresh.all_guild_users().value().size(), 2U) << c.name;
    ASSERT_TRUE(fresh.join_remote_channel("ab.example", 1, "joe", "#lobby", "#Lobby").value()) << c.name;
    EXPECT_EQ(fresh.guild_channel_members("#lobby").value().size(), 1U) << c.name;

    auto refreshed = fresh.upsert_remote_user("ab.example", 1, online("joe"), false, taken({}));
    ASSERT_TRUE(refreshed) << c.name;
    EXPECT_EQ(refreshed->kind, UpsertKind::Refreshed) << c.name;
    auto replaced = fresh.upsert_remote_user("ab.example", 1, online("joe", 101), false, taken({"joe"}));
    ASSERT_TRUE(replaced && replaced->old_record) << c.name;
    EXPECT_EQ(replaced->kind, UpsertKind::Replaced) << c.name;
    EXPECT_EQ(replaced->old_record->login_time, 100) << c.name;
    EXPECT_EQ(fresh.guild_users_of_peer("ab.example").value().size(), 1U) << c.name;

    auto removed = fresh.remove_remote_user("ab.example", 1, "joe").value();
    ASSERT_TRUE(removed) << c.name;
    EXPECT_EQ(removed->login_time, 101) << c.name;
    EXPECT_FALSE(fresh.find_peer_user("ab.example", 1, "joe").value()) << c.name;
    EXPECT_TRUE(fresh.guild_users_of_peer("ab.example").value().empty()) << c.name;
    EXPECT_FALSE(fresh.remove_remote_user("ab.example", 1, "joe").value()) << c.name;
    EXPECT_EQ(fresh.detach_peer_if_current("srv1", 2).value().size(), 1U) << c.name;
    EXPECT_TRUE(fresh.all_guild_users().value().empty()) << c.name;
  }
}

TEST_F(GuildPresenceDirectoryTest, OperationsOfAnOlderConnectionChangeNothing) {
  add("ab.example", 1, online("joe"));
  ASSERT_TRUE(directory.attach_peer("ab.example", "ab.example", std::string("AB"), 5));
  auto stale = directory.upsert_remote_user("ab.example", 1, online("ann"), false, taken({}));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->kind, UpsertKind::PeerNotAttached);
  EXPECT_EQ(directory.remove_remote_user("ab.example", 1, "joe").value(), std::nullopt);
  EXPECT_TRUE(directory.detach_peer_if_current("ab.example", 1).value().empty());
  EXPECT_EQ(directory.find_peer_user("ab.example", 1, "ann").value(), std::nullopt);
  EXPECT_FALSE(directory.holds_login("ab.example", 1, "joe", 100).value());
  EXPECT_FALSE(directory.holds_peer_user("ab.example", 1, "joe").value());
  add("ab.example", 5, online("ann"));
  EXPECT_EQ(directory.detach_peer_if_current("ab.example", 5).value().size(), 1U);
}

// The yes/no check of a sharer's results: the peer, its connection and the nick in any case.
TEST_F(GuildPresenceDirectoryTest, APeersUserIsHeldOnlyByItsPeersCurrentConnection) {
  add("ab.example", 1, online("Joe"));
  add("srv1", 2, online("ann", 100, "srv1"));
  struct Case {
    std::string what, peer;
    std::uint64_t generation;
    std::string nick;
    bool held;
  };
  const std::vector<Case> cases{
      {"as announced", "ab.example", 1, "Joe", true},
      {"in another case", "ab.example", 1, "jOE", true},
      {"an older connection", "ab.example", 0, "Joe", false},
      {"another peer's user", "ab.example", 1, "ann", false},
      {"a peer never attached", "zz.example", 1, "Joe", false},
      {"a nick nobody announced", "srv1", 2, "joe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directory.holds_peer_user(c.peer, c.generation, c.nick).value(), c.held) << c.what;
  }
  ASSERT_TRUE(directory.remove_remote_user("ab.example", 1, "joe"));
  EXPECT_FALSE(directory.holds_peer_user("ab.example", 1, "Joe").value()) << "after it left";
}

TEST_F(GuildPresenceDirectoryTest, ReattachingHandsBackTheOldUsersAndLeavesNoIndexEntry) {
  add("ab.example", 1, online("joe"));
  add("ab.example", 1, online("ann"), taken({"ann"}));
  auto replaced = directory.attach_peer("ab.example", "ab.example", std::string("AB"), 6);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), 2U);
  for (const char* key : {"joe", "joe(ab)", "ann(ab)"}) {
    EXPECT_EQ(directory.display_name_in_use(key), NameUse::Free) << key;
    EXPECT_EQ(directory.alias_in_use(key), NameUse::Free) << key;
  }
  EXPECT_FALSE(display_of("joe"));
}

// Two crossing connections of one peer: the older one may reach its attach after the newer one
// has attached and heard its users; the newer entry keeps them, and the older one's detach at its
// close takes nothing.
TEST_F(GuildPresenceDirectoryTest, AnOlderConnectionAttachingLateLeavesTheNewerEntry) {
  ASSERT_TRUE(directory.attach_peer("ab.example", "ab.example", std::string("AB"), 4));
  add("ab.example", 4, online("joe"));
  auto late = directory.attach_peer("ab.example", "ab.example", std::string("AB"), 3);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->empty());
  EXPECT_EQ(directory.upsert_remote_user("ab.example", 3, online("ann"), false, taken({}))->kind,
            UpsertKind::PeerNotAttached);
  EXPECT_TRUE(directory.detach_peer_if_current("ab.example", 3).value().empty());
  EXPECT_TRUE(display_of("joe"));
  EXPECT_TRUE(directory.holds_peer_user("ab.example", 4, "joe").value());
}

// Peer P's abbreviation is x and peer Q's server name is x: both form the alias sam(x).
TEST_F(GuildPresenceDirectoryTest, ARunIsAppliedInOrderWithEachItemsOwnNameTest) {
  const UserOnline records[] = {online("joe"), online("ann"), online("joe", 200), online("ann"), online("kim")};
  const std::vector<GuildUpsertItem> items{{&records[0]}, {&records[1]}, {&records[2]}, {&records[3]}, {&records[4], true}};
  // Only the third item sees joe taken here.
  auto outcomes = directory.upsert_remote_users("ab.example", 1, items, [](std::size_t item, std::string_view key) {
    return item == 2 && key == "joe";
  });
  ASSERT_TRUE(outcomes);
  struct Expected {
    UpsertKind kind;
    std::optional<std::string> display;
  };
  const Expected expected[] = {{UpsertKind::Added, "joe"},
                               {UpsertKind::Added, "ann"},
                               {UpsertKind::Replaced, "joe(AB)"},
                               {UpsertKind::Refreshed, "ann"},
                               {UpsertKind::Added, "kim(AB)"}};
  ASSERT_EQ(outcomes->size(), std::size(expected));
  for (std::size_t i = 0; i < outcomes->size(); ++i) {
    EXPECT_EQ((*outcomes)[i].kind, expected[i].kind) << i;
    ASSERT_TRUE((*outcomes)[i].new_record) << i;
    EXPECT_EQ((*outcomes)[i].new_record->display_name, expected[i].display) << i;
  }
  EXPECT_EQ((*outcomes)[2].old_record->display_name, "joe");
  EXPECT_EQ(directory.display_name_in_use("joe"), NameUse::Free);
  EXPECT_EQ(display_of("joe(ab)"), "joe(AB)");

  auto stale = directory.upsert_remote_users("ab.example", 9, items, [](std::size_t, std::string_view) { return false; });
  ASSERT_TRUE(stale);
  ASSERT_EQ(stale->size(), items.size());
  for (const auto& outcome : *stale) EXPECT_EQ(outcome.kind, UpsertKind::PeerNotAttached);
}

// The lean form of a run has the same effects as the full one and hands back, of each user filed,
// the same fields the full record holds, whatever the run does to the same user before.
TEST_F(GuildPresenceDirectoryTest, ALeanRunTellsWhatTheFullRunTells) {
  UserOnline cloaked = online("zed");
  cloaked.flags = 1;
  cloaked.client = std::string(300, 'c');
  const UserOnline records[] = {online("joe"), online("ann"), online("joe", 200), online("ann"), online("kim"),
                                cloaked,       online("Joe(AB)x"), online("\xC3\x89mile")};
  std::vector<GuildUpsertItem> items;
  for (const auto& record : records) items.push_back({&record});
  items[4].force_qualified = true;
  // kim's first qualified form is taken too, so kim is shown under the longest form a user of
  // the peer can have: the run's bytes must hold it.
  const auto name_test = [](std::size_t item, std::string_view key) {
    return (item == 2 && key == "joe") || (item == 4 && key == "kim(ab)");
  };
  const auto sorted_users = [](GuildPresenceDirectory& of) {
    auto users = of.all_guild_users().value();
    std::ranges::sort(users, {}, &GuildRemoteUser::nick);
    return users;
  };
  struct Case {
    std::string name;
    std::uint64_t generation;
  };
  for (const Case& c : {Case{"the current connection", 1}, Case{"an older connection", 9}}) {
    GuildPresenceDirectory full;
    GuildPresenceDirectory lean;
    for (auto* each : {&full, &lean}) ASSERT_TRUE(each->attach_peer("ab.example", "ab.example", std::string("AB"), 1));
    auto expected = full.upsert_remote_users("ab.example", c.generation, items, name_test);
    auto run = lean.apply_remote_users("ab.example", c.generation, items, name_test);
    ASSERT_TRUE(expected && run) << c.name;
    ASSERT_EQ(run->outcomes.size(), expected->size()) << c.name;
    for (std::size_t i = 0; i < expected->size(); ++i) {
      const UpsertOutcome& want = (*expected)[i];
      const GuildRunOutcome& got = run->outcomes[i];
      EXPECT_EQ(got.kind, want.kind) << c.name << " " << i;
      const GuildRemoteUser* departed = run->departed_login(got);
      EXPECT_EQ(departed != nullptr, want.old_record.has_value()) << c.name << " " << i;
      if (departed != nullptr && want.old_record) {
        EXPECT_EQ(*departed, *want.old_record) << c.name << " " << i;
      }
      ASSERT_EQ(got.arrival.has_value(), want.new_record.has_value()) << c.name << " " << i;
      if (!want.new_record) continue;
      const GuildRemoteUser& user = *want.new_record;
      const GuildArrival& arrival = *got.arrival;
      EXPECT_EQ(arrival.display_name, user.display_name) << c.name << " " << i;
      EXPECT_EQ(arrival.alias, user.alias) << c.name << " " << i;
      EXPECT_EQ(arrival.client, user.client) << c.name << " " << i;
      EXPECT_EQ(arrival.login_time, user.login_time) << c.name << " " << i;
      EXPECT_EQ(arrival.shared_files, user.shared_files) << c.name << " " << i;
      EXPECT_EQ(arrival.flags, user.flags) << c.name << " " << i;
      EXPECT_EQ(arrival.cloaked(), user.cloaked()) << c.name << " " << i;
      EXPECT_EQ(arrival.level, user.level) << c.name << " " << i;
      EXPECT_EQ(arrival.speed, user.speed) << c.name << " " << i;
    }
    EXPECT_EQ(sorted_users(lean), sorted_users(full)) << c.name;
    // The views stay with the bytes when the run is moved.
    const GuildUpsertRun moved = std::move(*run);
    if (c.generation == 1) {
      EXPECT_EQ(moved.outcomes[5].arrival->client, std::string(300, 'c'));
      EXPECT_EQ(moved.outcomes[4].arrival->display_name, "kim(ab.example)");
    }
  }
}

// Runs that grow the tables many times over keep every user reachable by each of its names,
// and a departure takes every name with it.
// Enough users to fill the record store's first blocks and several of its largest ones.
TEST_F(GuildPresenceDirectoryTest, EveryUserOfLongRunsStaysReachableByItsNames) {
  constexpr std::size_t kUsers = 20000;
  constexpr std::size_t kRun = 64;
  std::vector<UserOnline> records;
  for (std::size_t i = 0; i < kUsers; ++i) records.push_back(online("u" + std::to_string(i)));
  for (std::size_t start = 0; start < kUsers; start += kRun) {
    std::vector<GuildUpsertItem> items;
    for (std::size_t i = start; i < std::min(kUsers, start + kRun); ++i) items.push_back({&records[i]});
    ASSERT_TRUE(directory.upsert_remote_users("ab.example", 1, items, [](std::size_t, std::string_view) { return false; }));
  }
  for (std::size_t i = 0; i < kUsers; i += 7) {
    const std::string nick = "u" + std::to_string(i);
    EXPECT_EQ(display_of(nick), nick);
    EXPECT_EQ(display_of(nick + "(ab)"), nick) << "by alias";
  }
  ASSERT_TRUE(directory.remove_remote_user("ab.example", 1, "U7").value());
  EXPECT_FALSE(display_of("u7"));
  EXPECT_EQ(directory.alias_in_use("u7(ab)"), NameUse::Free);
  EXPECT_EQ(directory.detach_peer_if_current("ab.example", 1).value().size(), kUsers - 1);
  EXPECT_FALSE(display_of("u8"));
  EXPECT_EQ(directory.display_name_in_use("u8"), NameUse::Free);
}

// A departed user's place is taken by later users: nothing of the departed one may show through,
// neither its channels nor its names, whichever way the next users leave.
TEST_F(GuildPresenceDirectoryTest, UsersAfterADepartureCarryNothingOfTheDepartedUser) {
  add("ab.example", 1, online("joe"));
  ASSERT_TRUE(directory.join_remote_channel("ab.example", 1, "joe", "#lobby", "#Lobby").value());
  add("ab.example", 1, online("ann"), taken({"ann"}));
  ASSERT_TRUE(directory.remove_remote_user("ab.example", 1, "joe").value());
  add("ab.example", 1, online("joe", 200));  // takes the place the departed joe left
  add("ab.example", 1, online("ann", 300));  // a new login of ann: her own place is reused
  add("ab.example", 1, online("kim"));
  for (const char* nick : {"joe", "ann", "kim"}) {
    auto found = directory.find_peer_user("ab.example", 1, nick);
    ASSERT_TRUE(found && *found) << nick;
    EXPECT_TRUE((*found)->channels.empty()) << nick;
    EXPECT_EQ((*found)->display_name, nick) << nick;
  }
  EXPECT_TRUE(directory.guild_channel_members("#lobby").value().empty());
  EXPECT_EQ(directory.display_name_in_use("ann(ab)"), NameUse::Free);
  ASSERT_TRUE(directory.remove_remote_user("ab.example", 1, "joe").value());
  EXPECT_EQ(display_of("kim(ab)"), "kim");
  EXPECT_FALSE(display_of("joe(ab)"));
  EXPECT_EQ(directory.detach_peer_if_current("ab.example", 1).value().size(), 2U);
}

// A peer's names live in one byte store that grows, and is packed again once most of it belongs
// to users gone or to names since replaced. Through all of that every remaining user keeps each
// of its fields: names whose keys differ from them, keys that are the names themselves, display
// names of their own (the server name's form), long client texts and channels.
TEST_F(GuildPresenceDirectoryTest, EveryFieldSurvivesTheNameStoreGrowingAndBeingPacked) {
  constexpr std::size_t kUsers = 3000;
  // Users of the third kind find their bare name and the abbreviation's form taken here.
  const NameTakenTest name_test = [](std::string_view key) {
    return key.starts_with("q") && (key.find('(') == std::string_view::npos || key.ends_with("(ab)"));
  };
  const auto nick_of = [](std::size_t i) {
    switch (i % 4) {
      case 0: return "Nick" + std::to_string(i);
      case 1: return "\xC3\x89m" + std::to_string(i);
      case 2: return "q" + std::to_string(i);
      default: return "m" + std::to_string(i);
    }
  };
  const auto announce = [&](std::size_t i, std::size_t client_round) {
    return UserOnline{"ab.example", nick_of(i), 1000 + static_cast<std::int64_t>(i), GuildUserLevel::Moderator,
                      static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(i % 11),
                      "client " + std::string(i % 90, 'x') + std::to_string(client_round), static_cast<std::uint32_t>(i % 2)};
  };
  std::map<std::string, GuildRemoteUser> expected;  // by nick
  const auto expect_added = [&](std::size_t i, std::size_t client_round) {
    const UserOnline record = announce(i, client_round);
    GuildRemoteUser user{"ab.example", record.nick, record.client, std::nullopt, record.nick + "(AB)",
                         record.login_time, {}, record.shared, record.flags,
                         static_cast<std::uint8_t>(record.level), record.speed};
    user.display_name = i % 4 == 2 ? record.nick + "(ab.example)" : record.nick;
    if (auto known = expected.find(record.nick); known != expected.end()) {
      user.display_name = known->second.display_name;
      user.channels = known->second.channels;
    }
    EXPECT_EQ(add("ab.example", 1, record, name_test), user) << record.nick;
    expected[record.nick] = user;
  };
  const auto check_all = [&](const char* stage) {
    for (const auto& [nick, user] : expected) {
      EXPECT_EQ(directory.find_peer_user("ab.example", 1, nick).value(), user) << stage << " " << nick;
      EXPECT_EQ(directory.find_guild_user(*user.display_name).value(), user) << stage << " " << nick;
      EXPECT_EQ(directory.find_guild_user_by_alias(*user.alias).value(), user) << stage << " " << nick;
    }
  };
  for (std::size_t i = 0; i < kUsers; ++i) expect_added(i, 0);
  for (std::size_t i = 0; i < kUsers; i += 10) {
    const std::string nick = nick_of(i);
    ASSERT_TRUE(directory.join_remote_channel("ab.example", 1, nick, "#c" + std::to_string(i % 3), "#C").value());
    expected[nick].channels.emplace("#c" + std::to_string(i % 3), "#C");
  }
  check_all("added");
  // Five users of six leave; the rest announce the same login again with a new client text.
  for (std::size_t i = 0; i < kUsers; ++i) {
    if (i % 6 == 0) continue;
    const std::string nick = nick_of(i);
    auto removed = directory.remove_remote_user("ab.example", 1, nick);
    ASSERT_TRUE(removed && *removed) << nick;
    EXPECT_EQ(**removed, expected[nick]) << nick;
    expected.erase(nick);
    EXPECT_EQ(directory.alias_in_use(encoding::lowercase_chars(nick + "(AB)")), NameUse::Free) << nick;
    EXPECT_FALSE(directory.holds_peer_user("ab.example", 1, nick).value()) << nick;
  }
  for (std::size_t round = 1; round <= 3; ++round) {
    for (std::size_t i = 0; i < kUsers; i += 6) expect_added(i, round);
  }
  check_all("after the departures and refreshes");
  // New users take the places left, as their names take the store's room.
  for (std::size_t i = kUsers; i < 2 * kUsers; ++i) expect_added(i, 0);
  check_all("after new arrivals");
  EXPECT_EQ(directory.guild_channel_members("#c0").value().size(),
            static_cast<std::size_t>(std::ranges::count_if(expected, [](const auto& entry) {
              return entry.second.channels.contains("#c0");
            })));
  auto left = directory.detach_peer_if_current("ab.example", 1);
  ASSERT_TRUE(left);
  std::map<std::string, GuildRemoteUser> departed;
  for (auto& user : *left) departed.emplace(user.nick, std::move(user));
  EXPECT_EQ(departed, expected);
}

// Users that run the client of the user stored before them share its text's bytes: each keeps
// its own client text whatever the users before and after it run, through refreshes with another
// client, a packing of the store and the users that arrive after it.
TEST_F(GuildPresenceDirectoryTest, EachUserKeepsItsClientTextWhenOthersRunTheSameOne) {
  const std::vector<std::string> clients = {"nap 1.0", "nap 1.0", "", "", "nap 1.0", "other 2", "nap 1.0x", "nap 1.0"};
  // Long nicks, so that the store is packed once most users have left; the last user stored
  // before runs a client of some length, which no later user may take from the old bytes.
  constexpr std::size_t kUsers = 901;
  const auto nick_of = [](std::size_t i) { return std::string(40, 'n') + std::to_string(i); };
  std::map<std::string, std::string> expected;  // nick to client text
  const auto announce = [&](std::size_t i, const std::string& client) {
    UserOnline record = online(nick_of(i));
    record.client = client;
    EXPECT_EQ(add("ab.example", 1, record).client, client) << record.nick;
    expected[record.nick] = client;
  };
  const auto check_all = [&](const char* stage) {
    for (const auto& [nick, client] : expected) {
      auto found = directory.find_peer_user("ab.example", 1, nick);
      ASSERT_TRUE(found && *found) << stage << " " << nick;
      EXPECT_EQ((*found)->client, client) << stage << " " << nick;
    }
  };
  for (std::size_t i = 0; i < kUsers; ++i) announce(i, clients[i % clients.size()]);
  check_all("added");
  for (std::size_t i = 0; i < kUsers; i += 3) announce(i, clients[(i + 1) % clients.size()]);
  check_all("refreshed");
  for (std::size_t i = 0; i < kUsers; ++i) {
    if (i % 5 == 0) continue;
    ASSERT_TRUE(directory.remove_remote_user("ab.example", 1, nick_of(i)).value()) << i;
    expected.erase(nick_of(i));
  }
  check_all("after the departures");
  for (std::size_t i = kUsers; i < kUsers + 200; ++i) announce(i, clients[i % clients.size()]);
  check_all("after new arrivals");
}

// A peer's counts follow its users however they come and go: bare or qualified, refreshed with a
// new share count, replaced by a new login, removed, in a run, or dropped with the entry; another
// peer's users never count.
TEST_F(GuildPresenceDirectoryTest, APeersUserCountAndSharedFilesFollowItsUsers) {
  const auto with_shares = [](std::string nick, std::uint32_t shared, std::int64_t login_time = 100) {
    UserOnline record = online(std::move(nick), login_time);
    record.shared = shared;
    return record;
  };
  struct Step {
    std::string name;
    std::function<void()> change;
    std::uint64_t users;
    std::uint64_t files;
  };
  const std::string peer = "ab.example";
  const Step steps[] = {
      {"none yet", [] {}, 0, 0},
      {"joe shown bare", [&] { add(peer, 1, with_shares("joe", 3)); }, 1, 3},
      {"ann shown qualified", [&] { add(peer, 1, with_shares("ann", 5), taken({"ann"})); }, 2, 8},
      {"a user of the other peer", [&] { add("srv1", 2, with_shares("bob", 40)); }, 2, 8},
      {"joe refreshed with more files", [&] { add(peer, 1, with_shares("joe", 10)); }, 2, 15},
      {"ann replaced by a new login", [&] { add(peer, 1, with_shares("ann", 1, 200), taken({"ann"})); }, 2, 11},
      {"a run of two, one of them joe again",
       [&] {
         const UserOnline first = with_shares("kim", 7);
         const UserOnline second = with_shares("joe", 0);
         const std::vector<GuildUpsertItem> items{{&first}, {&second}};
         ASSERT_TRUE(directory.apply_remote_users(peer, 1, items, [](std::size_t, std::string_view) { return false; }));
       },
       3, 8},
      {"ann removed", [&] { ASSERT_TRUE(directory.remove_remote_user(peer, 1, "ANN")); }, 2, 7},
      {"an unknown user removed", [&] { ASSERT_TRUE(directory.remove_remote_user(peer, 1, "nobody")); }, 2, 7},
      {"a newer connection attached", [&] { ASSERT_TRUE(directory.attach_peer(peer, peer, std::string("AB"), 3)); }, 0, 0},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(directory.count_peer_users(peer).value(), step.users) << step.name;
    EXPECT_EQ(directory.sum_peer_shared_files(peer).value(), step.files) << step.name;
  }
  EXPECT_EQ(directory.count_peer_users("srv1").value(), 1u);
  EXPECT_EQ(directory.sum_peer_shared_files("srv1").value(), 40u);
  EXPECT_EQ(directory.count_peer_users("unknown").value(), 0u);
  EXPECT_EQ(directory.sum_peer_shared_files("unknown").value(), 0u);
}

TEST_F(GuildPresenceDirectoryTest, APoisonedDirectoryAnswersPoisonedAndChangesNothing) {
  add("ab.example", 1, online("joe"));
  EXPECT_THROW((void)directory.upsert_remote_user("ab.example", 1, online("ann"), false,
                                                  [](std::string_view) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(directory.display_name_in_use("joe"), NameUse::Poisoned);
  EXPECT_EQ(directory.alias_in_use("joe(ab)"), NameUse::Poisoned);
  EXPECT_EQ(directory.find_guild_user("joe").error(), PresenceError::LockPoisoned);
  EXPECT_EQ(directory.attach_peer("c", "c", std::nullopt, 9).error(), PresenceError::LockPoisoned);
  EXPECT_EQ(directory.count_peer_users("ab.example").error(), PresenceError::LockPoisoned);
  EXPECT_EQ(directory.sum_peer_shared_files("ab.example").error(), PresenceError::LockPoisoned);
}

}  // namespace
}  // namespace korvane::guild

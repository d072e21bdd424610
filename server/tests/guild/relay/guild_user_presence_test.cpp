#include "guild/relay/guild_user_presence.hpp"

#include <algorithm>
#include <tuple>

#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild_relay_fixture.hpp"

namespace korvane::guild {
namespace {

class GuildUserPresenceTest : public GuildRelayFixture {};

TEST_F(GuildUserPresenceTest, ANameThatBelongsToSomebodyHereIsShownQualified) {
  log_in("joe");
  register_account("Bob2");
  register_account("Pat");
  register_account("pat(AB)");
  ASSERT_TRUE(remote_users->record_remote_user(remote_user_directory::RemoteUser{.nickname = "lin"}));
  struct Case {
    std::string nick;
    std::string display;
  };
  const Case cases[] = {
      {"ann", "ann"},                     // free
      {"JOE", "JOE(AB)"},                 // a local session
      {"bob2", "bob2(AB)"},               // a present account
      {"lin", "lin(AB)"},                 // a user of a linked server
      {"OperServ", "OperServ(AB)"},       // a service name
      {"Elite", "Elite(AB)"},             // a level name
      {"beta-fan", "beta-fan(AB)"},       // touches this server's own name
      {"Pat", "Pat(ab.example)"},         // the nick and its first qualified form are accounts
  };
  for (const auto& c : cases) {
    announce(online(c.nick));
    const auto found = user(c.display);
    ASSERT_TRUE(found) << c.nick;
    EXPECT_EQ(found->display_name, c.display) << c.nick;
  }
  EXPECT_TRUE(written().empty());
}

// The accounts are read from memory while nothing changed them; an account made since is seen.
TEST_F(GuildUserPresenceTest, AnAccountMadeAfterEarlierAnnouncementsStillTakesItsName) {
  announce(online("ann"));
  ASSERT_TRUE(user("ann"));
  register_account("Cy");
  announce(online("cy"));
  const auto found = user("cy(AB)");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display_name, "cy(AB)");
  announce(online("dee"));
  EXPECT_TRUE(user("dee"));
}

TEST_F(GuildUserPresenceTest, ReservedFragmentsOfOneOrTwoCharactersMatchOnlyInBrackets) {
  const std::vector<std::string> fragments{"ab", "server1", "sea"};
  struct Case {
    std::string nick;
    bool matches;
  };
  const Case cases[] = {
      {"Joe(AB)", true},       {"Jab", false},          {"xSERVER1x", true},  {"serv", false},
      {"serveserver1", true},  // a false start just before the fragment
      {"servsea", true},       // two fragments begin alike; the second one is there
      {"(a(ab)", true},        // a bracket that leads nowhere, then the fragment
      {"x(ab", false},         // cut off before its closing bracket
      {"(ab)", true},          // the whole nick
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fragment_list_matches(fragments, c.nick), c.matches) << c.nick;
}

TEST_F(GuildUserPresenceTest, HotListWatchersSeeArrivalsAndDeparturesInOrder) {
  const auto watcher = log_in("wat");
  for (const char* watched : {"joe", "kat"}) ASSERT_TRUE(registry->add_hotlist_entry(watcher, watched, watched, 0));
  struct Step {
    std::string what;
    std::function<void()> act;
    std::vector<std::string> told;
  };
  const Step steps[] = {
      {"arrives", [&] { announce(online("joe")); }, {"209 joe 3"}},
      {"announced again", [&] { announce(online("joe")); }, {}},
      {"logs in anew", [&] { announce(online("joe", 200)); }, {"210 joe", "209 joe 3"}},
      {"leaves", [&] { apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "JOE"}); }, {"210 joe"}},
      {"never announced", [&] { apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "zed"}); }, {}},
      {"cloaked arrives", [&] { announce(online("kat", 100, 1)); }, {}},
      {"cloaked leaves", [&] { apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "kat"}); }, {}},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(received("wat"), step.told) << step.what;
  }
  EXPECT_TRUE(written().empty());
}

// A hot list may name a guild user shown bare by its alias, as the watcher wrote it: the watcher
// is told of the user's arrivals and departures as a watcher of the bare name is.
TEST_F(GuildUserPresenceTest, AWatcherOfAnAliasSeesItsUserArriveAndLeave) {
  const auto watcher = log_in("wat");
  ASSERT_TRUE(registry->add_hotlist_entry(watcher, "joe(ab)", "JOE(ab)", 0));
  struct Step {
    std::string what;
    std::function<void()> act;
    std::vector<std::string> told;
  };
  const Step steps[] = {
      {"arrives", [&] { announce(online("joe")); }, {"209 JOE(ab) 3"}},
      {"announced again", [&] { announce(online("joe")); }, {}},
      {"logs in anew", [&] { announce(online("joe", 200)); }, {"210 JOE(ab)", "209 JOE(ab) 3"}},
      {"leaves", [&] { apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "joe"}); }, {"210 JOE(ab)"}},
      {"arrives cloaked", [&] { announce(online("joe", 300, 1)); }, {}},
      {"leaves cloaked", [&] { apply_guild_user_offline(*service, origin(), UserOffline{"ab.example", "joe"}); }, {}},
      {"arrives again", [&] { announce(online("joe", 400)); }, {"209 JOE(ab) 3"}},
      {"its connection ends", [&] { detach_guild_peer_presence(*service, origin()); }, {"210 JOE(ab)"}},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(received("wat"), step.told) << step.what;
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(GuildUserPresenceTest, TheUsersOfAConnectionDepartWhenItsEntryGoes) {
  const auto watcher = log_in("wat");
  ASSERT_TRUE(registry->add_hotlist_entry(watcher, "joe", "joe", 0));
  announce(online("joe"));
  (void)received("wat");
  // An older connection's end leaves the entry of the newer one alone.
  attach_guild_peer_presence(*service, GuildPeerOrigin{"ab.example", "ab.example", std::string("AB"), 2});
  EXPECT_EQ(received("wat"), std::vector<std::string>{"210 joe"});
  announce(UserOnline{"ab.example", "joe", 100, GuildUserLevel::User, 7, 3, "client", 0});
  EXPECT_FALSE(user("joe")) << "announced over the replaced connection";
  detach_guild_peer_presence(*service, origin());
  EXPECT_TRUE(received("wat").empty());
  rt::block_on(runtime, apply_guild_user_online(*service, GuildPeerOrigin{"ab.example", "ab.example", std::string("AB"), 2},
                                                online("joe")));
  EXPECT_EQ(received("wat"), std::vector<std::string>{"209 joe 3"});
  detach_guild_peer_presence(*service, GuildPeerOrigin{"ab.example", "ab.example", std::string("AB"), 2});
  EXPECT_EQ(received("wat"), std::vector<std::string>{"210 joe"});
}

// What a pass of announcements left: the peer's users, what the watcher was told, the link
// records queued and the lines written.
struct PassResult {
  std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>, std::int64_t>> users;
  std::vector<std::string> told;
  std::vector<GuildLinkRelayRecord> links;
  std::vector<std::string> lines;
  friend bool operator==(const PassResult&, const PassResult&) = default;
};

// A run applied at once must leave exactly what the same announcements leave one by one: the
// same display names and aliases in the order of arrival, the same notices and link records in
// the same order. Each pass starts from a fresh connection of the peer that already announced
// `held`, with the accounts' snapshot stale (an account was just made), so that the run's trip to
// the blocking pool is taken as well.
TEST_F(GuildUserPresenceTest, ARunOfAnnouncementsEndsAsTheSameAnnouncementsOneByOne) {
  auto relay = new_guild_link_relay_queue(4096);
  ASSERT_FALSE(service->link_relay().fill(relay.sending));
  const auto watcher = log_in("wat");
  log_in("ann");
  register_account("Bob2");
  ASSERT_TRUE(remote_users->record_remote_user(remote_user_directory::RemoteUser{.nickname = "lin"}));
  for (const char* watched : {"joe", "ann(ab)", "kat", "operserv(ab)", "sam"}) {
    ASSERT_TRUE(registry->add_hotlist_entry(watcher, watched, watched, 0));
  }
  std::uint64_t generation = 1;
  const auto pass = [&](const std::vector<UserOnline>& held, const std::vector<UserOnline>& records, bool as_run) {
    const GuildPeerOrigin here{"ab.example", "ab.example", std::string("AB"), ++generation};
    attach_guild_peer_presence(*service, here);
    for (const auto& record : held) rt::block_on(runtime, apply_guild_user_online(*service, here, record));
    register_account("made" + std::to_string(generation));
    (void)received("wat");
    (void)written();
    while (relay.receiving.try_recv()) {
    }
    if (as_run) {
      rt::block_on(runtime, apply_guild_user_online_run(*service, here, records));
    } else {
      for (const auto& record : records) rt::block_on(runtime, apply_guild_user_online(*service, here, record));
    }
    PassResult result;
    const auto users = service->presence().guild_users_of_peer("ab.example");
    for (const auto& user : users.value()) {
      result.users.emplace_back(user.nick, user.display_name, user.alias, user.login_time);
    }
    std::ranges::sort(result.users);
    result.told = received("wat");
    while (auto record = relay.receiving.try_recv()) result.links.push_back(std::move(*record));
    result.lines = written();
    return result;
  };
  struct Case {
    std::string name;
    std::vector<UserOnline> held;
    std::vector<UserOnline> records;
  };
  const Case cases[] = {
      {"new users, some of them on names taken here",
       {},
       {online("joe"), online("ann"), online("bob2"), online("lin"), online("OperServ"), online("beta-fan"),
        online("kim")}},
      {"the same user again within the run",
       {},
       {online("joe"), online("joe"), online("JOE"), online("joe", 200), online("kat", 100, 1), online("kat", 300)}},
      {"two users of one name", {}, {online("sam"), online("Sam", 150), online("sam", 150)}},
      {"a held login announced again", {online("joe")}, {online("joe"), online("kim")}},
      // The held login is replaced first, so its second announcement is a new login that must
      // still see the account.
      {"a held login replaced, then announced again", {online("bob2")}, {online("bob2", 200), online("bob2")}},
      {"one announcement", {}, {online("joe")}},
  };
  for (const auto& c : cases) {
    const PassResult one_by_one = pass(c.held, c.records, false);
    const PassResult run = pass(c.held, c.records, true);
    EXPECT_FALSE(one_by_one.users.empty()) << c.name;
    EXPECT_FALSE(one_by_one.links.empty()) << c.name;
    EXPECT_EQ(run, one_by_one) << c.name;
  }
}

// The names of one run are checked against every source here at once: whatever holds a nick
// (an account, a session, a linked user, a reserved name, in any case and beyond ASCII) makes
// its user qualified, and a free nick is shown bare; watchers of a bare non-ASCII name are told.
// Linked users that cannot be read hold every name, so nobody is shown at all.
TEST_F(GuildUserPresenceTest, ARunChecksEachNickAgainstEverySourceHere) {
  const auto watcher = log_in("wat");
  ASSERT_TRUE(registry->add_hotlist_entry(watcher, "иван", "иван", 0));
  log_in("joe");
  log_in("élodie");
  for (const char* name : {"abcdefgh", "mariaelena", "kristoffer-oskarsson", "sigurdssön"}) log_in(name);
  register_account("Bob2");
  ASSERT_TRUE(remote_users->record_remote_user(remote_user_directory::RemoteUser{.nickname = "lin"}));
  ASSERT_TRUE(remote_users->record_remote_user(remote_user_directory::RemoteUser{.nickname = "ØYVIND"}));
  struct Case {
    std::string nick;
    std::string display;
  };
  const std::vector<Case> cases{
      {"ann", "ann"},              // nobody
      {"JOE", "JOE(AB)"},          // a session
      {"bob2", "bob2(AB)"},        // an account
      {"LIN", "LIN(AB)"},          // a linked user
      {"ChanServ", "ChanServ(AB)"},  // a reserved name
      {"ÉLODIE", "ÉLODIE(AB)"},    // a session, beyond ASCII
      {"øyvind", "øyvind(AB)"},    // a linked user, beyond ASCII
      {"Zoë", "Zoë"},              // nobody, beyond ASCII
      {"Иван", "Иван"},            // the same, watched
      // Nicks of eight bytes and more, folded a word at a time: each word and the bytes after the
      // last must be folded for the session to be found.
      {"ABCDEFGH", "ABCDEFGH(AB)"},
      {"MariaElenA", "MariaElenA(AB)"},
      {"Kristoffer-OSKARSSON", "Kristoffer-OSKARSSON(AB)"},
      {"SIGURDSSÖN", "SIGURDSSÖN(AB)"},  // beyond ASCII after a whole ASCII word
      {"Wilhelmina-Free", "Wilhelmina-Free"},
  };
  std::vector<UserOnline> run;
  for (const auto& c : cases) run.push_back(online(c.nick));
  rt::block_on(runtime, apply_guild_user_online_run(*service, origin(), std::move(run)));
  for (const auto& c : cases) {
    const auto found = user(c.display);
    ASSERT_TRUE(found) << c.nick;
    EXPECT_EQ(found->display_name, c.display) << c.nick;
  }
  // The watcher's client reads CP932: the name is sent in it, as its hot list spells it.
  EXPECT_EQ(received("wat"), std::vector<std::string>{"209 \x84" "y\x84" "r\x84" "p\x84" "~ 3"});
  EXPECT_TRUE(written().empty());

  remote_users->poison_for_test();
  std::vector<UserOnline> later{online("kim"), online("zed")};
  rt::block_on(runtime, apply_guild_user_online_run(*service, origin(), std::move(later)));
  for (const char* alias : {"kim(AB)", "zed(AB)"}) {
    const auto found = user(alias);
    ASSERT_TRUE(found) << alias;
    EXPECT_FALSE(found->display_name) << alias;
  }
}

// A run's link records go to the bridge running when the run is applied: none is kept for a
// bridge that starts later, and a replaced login leaves the links before its successor arrives.
TEST_F(GuildUserPresenceTest, ARunsLinkRecordsReachOnlyABridgeRunningWhenItIsApplied) {
  const auto appeared = [](std::string alias, std::int64_t login_time) {
    return GuildLinkRelayRecord(GuildLinkUserAppeared{.alias = std::move(alias), .client = "client",
                                                      .login_time = login_time, .shared_files = 7, .speed = 3});
  };
  struct Case {
    std::string name;
    bool bridge_running;
    std::vector<UserOnline> records;
    std::vector<GuildLinkRelayRecord> queued;
  };
  const Case cases[] = {
      {"no bridge yet", false, {online("ann"), online("kim")}, {}},
      {"the bridge started",
       true,
       {online("ann", 200), online("zed")},
       {GuildLinkUserLeft{"ann(AB)"}, appeared("ann(AB)", 200), appeared("zed(AB)", 100)}},
      {"a login announced again", true, {online("zed")}, {}},
  };
  auto relay = new_guild_link_relay_queue(4096);
  for (const auto& c : cases) {
    if (c.bridge_running) (void)service->link_relay().fill(relay.sending);
    rt::block_on(runtime, apply_guild_user_online_run(*service, origin(), c.records));
    std::vector<GuildLinkRelayRecord> queued;
    while (auto record = relay.receiving.try_recv()) queued.push_back(std::move(*record));
    EXPECT_EQ(queued, c.queued) << c.name;
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(GuildUserPresenceTest, ARunOverAnOlderConnectionChangesNothing) {
  attach_guild_peer_presence(*service, GuildPeerOrigin{"ab.example", "ab.example", std::string("AB"), 2});
  std::vector<UserOnline> records{online("joe"), online("ann")};
  rt::block_on(runtime, apply_guild_user_online_run(*service, origin(), std::move(records)));
  EXPECT_FALSE(user("joe"));
  EXPECT_FALSE(user("ann"));
  EXPECT_TRUE(written().empty());
}

TEST_F(GuildUserPresenceTest, ACountThatDisagreesWritesOneLineAndChangesNothing) {
  for (const char* nick : {"a1", "a2", "a3"}) announce(online(nick));
  check_guild_user_count(*service, origin(), 3, 3);
  EXPECT_TRUE(written().empty());
  check_guild_user_count(*service, origin(), 2, 3);
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_GUILD_SYNC_COUNT_MISMATCH peer=ab.example announced=2 received=3"});
  EXPECT_EQ(service->presence().guild_users_of_peer("ab.example").value().size(), 3U);
}

}  // namespace
}  // namespace korvane::guild

#include "guild/relay/guild_local_announcements.hpp"

#include "guild_connected_fixture.hpp"
#include "state/session_registry/share_count_provider.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <set>
#include <thread>

namespace korvane::guild {
namespace {

using session_registry::OnlineUserRow;

using remote_user_directory::LinkUserPresence;

class GuildLocalAnnouncementsTest : public GuildConnectedFixture {
 protected:
  // What a peer registered now is queued before its writer starts.
  std::vector<GuildMessage> initial_exchange(const std::string& peer) {
    GuildPeerQueue queue = new_guild_peer_queue();
    auto [close, requests] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
    EXPECT_TRUE(register_guild_peer_connection(
        *service, GuildPeerIdentity{peer, peer, peer, "-", {0, 1}, GuildDirection::Inbound},
        GuildConnectionParts{queue.sender, std::move(close), std::make_shared<GuildQueryTable>()}));
    return drain(queue.receiver);
  }

  // A user known through a server link, with the client text, speed and share count the link
  // reported.
  void link_user(std::string nickname, std::uint64_t level = 1, std::uint64_t mode_flags = 0, std::int64_t shared = 0) {
    remote_user_directory::RemoteUser user;
    user.nickname = std::move(nickname);
    user.level = level;
    user.link = 1;
    user.server_id = 10;
    user.mode_flags = mode_flags;
    user.speed = 4;
    user.received_text = "linked 2.0";
    user.update_values[6] = shared;
    ASSERT_EQ(remote_users->record_remote_user(std::move(user))->result, remote_user_directory::RecordResult::Recorded);
  }
};

TEST_F(GuildLocalAnnouncementsTest, APresenceBecomesAUserOnlineWithinTheWireLimits) {
  struct Case {
    std::string what;
    OnlineUserRow user;
    std::optional<UserOnline> online;
  };
  const Case cases[] = {
      {"plain", {1, "joe", "nap 1.0", 12, 1700000000, false, 3},
       UserOnline{"beta", "joe", 1700000000, GuildUserLevel::User, 12, 3, "nap 1.0", 0}},
      {"caps and cloak", {4, "big", "a\"b\tc\xC2\x85" "d", 5000000000ULL, 0xFFFFFFFFFFFFFFFFULL, true, 12},
       UserOnline{"beta", "big", 9223372036854775807LL, GuildUserLevel::Elite, 4294967295U, 10, "abcd", 1}},
      {"console user", {5, "Console", "", 0, 1, false, 0}, std::nullopt},
      {"name that is no token", {1, "jo e", "", 0, 1, false, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_user_online("beta", c.user), c.online) << c.what;
}

TEST_F(GuildLocalAnnouncementsTest, AUserKnownThroughTheLinksBecomesAUserOnline) {
  struct Case {
    std::string what;
    LinkUserPresence user;
    std::optional<UserOnline> online;
  };
  const Case cases[] = {
      {"plain", {"lin", 2, "nap \"x\"", 5000000000ULL, 1700000000, 0, 11},
       UserOnline{"beta", "lin", 1700000000, GuildUserLevel::Moderator, 4294967295U, 10, "nap x", 0}},
      // The links mark the cloak with the value 2; the value 1 is something else.
      {"cloaked", {"hid", 1, "", 0, 1, 0x2, 0}, UserOnline{"beta", "hid", 1, GuildUserLevel::User, 0, 0, "", 1}},
      {"other flag", {"vis", 1, "", 0, 1, 0x1, 0}, UserOnline{"beta", "vis", 1, GuildUserLevel::User, 0, 0, "", 0}},
      {"console level", {"con", 5, "", 0, 1, 0, 0}, std::nullopt},
      {"level out of range", {"odd", 9, "", 0, 1, 0, 0}, std::nullopt},
      {"name that is no token", {"a b", 1, "", 0, 1, 0, 0}, std::nullopt},
      {"name that is no UTF-8", {"li\xFFn", 1, "", 0, 1, 0, 0}, std::nullopt},
      {"name of UTF-8 beyond ASCII", {"l\xC3\xADn", 1, "", 0, 1, 0, 0},
       UserOnline{"beta", "l\xC3\xADn", 1, GuildUserLevel::User, 0, 0, "", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_user_online("beta", c.user), c.online) << c.what;
}

TEST_F(GuildLocalAnnouncementsTest, ANewPeerIsSentTheLinkUsersAfterTheLocalOnesButNoGuildUserEchoedBack) {
  log_in("ann");
  announce(online("joe"));
  log_in("joe");
  // The links report the guild user back under its alias, beside two users of their own; the
  // console of a linked server is never announced.
  link_user("joe(AB)");
  link_user("lin", 1, 0x2, 6);
  link_user("LinkConsole", 5);
  const auto sent = initial_exchange("cd.example");
  ASSERT_EQ(sent.size(), 5U);
  std::set<std::string> local{std::get<UserOnline>(sent[1]).nick, std::get<UserOnline>(sent[2]).nick};
  EXPECT_EQ(local, (std::set<std::string>{"ann", "joe"}));
  // The links give no login time: the user is announced as logged in when first announced.
  UserOnline lin = std::get<UserOnline>(sent[3]);
  EXPECT_GT(lin.login_time, 1700000000);
  lin.login_time = 0;
  EXPECT_EQ(lin, (UserOnline{"beta", "lin", 0, GuildUserLevel::User, 6, 4, "linked 2.0", 1}));
  EXPECT_EQ(std::get<UserCount>(sent[4]), (UserCount{"beta", 3}));
}

TEST_F(GuildLocalAnnouncementsTest, UnreadableLinkUsersAreLeftOutOfTheExchangeAndItsCount) {
  log_in("ann");
  link_user("lin");
  remote_users->poison_for_test();
  const auto sent = initial_exchange("cd.example");
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(std::get<UserOnline>(sent[1]).nick, "ann");
  EXPECT_EQ(std::get<UserCount>(sent[2]), (UserCount{"beta", 1}));
  const auto lines = written();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "KORVANE_GUILD_DEGRADED error_id=link-users-snapshot"), lines.end());
}

TEST_F(GuildLocalAnnouncementsTest, ALinkUsersEventReachesEveryPeerUnlessItIsAGuildUsersAlias) {
  auto first = connect("ab.example");
  auto second = connect("cd.example");
  announce(online("joe"));
  log_in("joe");
  const LinkUserPresence lin{"lin", 1, "c", 3, 50, 0, 2};
  broadcast_user_event_to_guild(*service, lin);
  broadcast_user_event_to_guild(*service, LinkUserPresence{"JOE(ab)", 1, "c", 3, 50, 0, 2});
  const std::vector<GuildMessage> expected{UserOnline{"beta", "lin", 50, GuildUserLevel::User, 3, 2, "c", 0}};
  EXPECT_EQ(drain(first.receiver), expected);
  EXPECT_EQ(drain(second.receiver), expected);
}

// A user known through the links keeps the login time it was first announced with, in its later
// announcements (a new share count among them) and in a new peer's exchange, so that the peers
// refresh its record instead of seeing a new login; a login time the links do give is kept.
TEST_F(GuildLocalAnnouncementsTest, ALinkUserKeepsTheLoginTimeItWasFirstAnnouncedWith) {
  auto first = connect("ab.example");
  link_user("lin", 1, 0, 7);
  const auto clock_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const std::int64_t before = clock_now();
  broadcast_user_event_to_guild(*service, LinkUserPresence{"lin", 1, "c", 3, 0, 0, 2});
  auto sent = drain(first.receiver);
  ASSERT_EQ(sent.size(), 1U);
  const std::int64_t stamped = std::get<UserOnline>(sent[0]).login_time;
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, clock_now());

  broadcast_user_event_to_guild(*service, LinkUserPresence{"lin", 1, "c", 9, 0, 0, 2});
  sent = drain(first.receiver);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<UserOnline>(sent[0]), (UserOnline{"beta", "lin", stamped, GuildUserLevel::User, 9, 2, "c", 0}));

  const auto exchange = initial_exchange("cd.example");
  const auto in_exchange = std::find_if(exchange.begin(), exchange.end(), [](const GuildMessage& message) {
    return std::holds_alternative<UserOnline>(message) && std::get<UserOnline>(message).nick == "lin";
  });
  ASSERT_NE(in_exchange, exchange.end());
  EXPECT_EQ(std::get<UserOnline>(*in_exchange).login_time, stamped);
  EXPECT_EQ(std::get<UserOnline>(*in_exchange).shared, 7U);

  broadcast_user_event_to_guild(*service, LinkUserPresence{"lin", 1, "c", 9, 1700000123, 0, 2});
  sent = drain(first.receiver);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<UserOnline>(sent[0]).login_time, 1700000123);
}

// Share counts as the share store would give them, set by the test per session.
class FixedShareCounts final : public session_registry::ShareCountProvider {
 public:
  std::optional<std::map<session_registry::SessionHandle, std::uint64_t>> read_share_counts(
      const std::vector<session_registry::SessionHandle>& keys) override {
    ++reads;
    std::map<session_registry::SessionHandle, std::uint64_t> answer;
    for (const auto& key : keys) {
      if (auto found = counts.find(key); found != counts.end()) answer.emplace(key, found->second);
    }
    return answer;
  }
  std::optional<std::vector<session_registry::SessionHandle>> read_share_holders(std::string_view,
                                                                                 std::string_view) override {
    return std::vector<session_registry::SessionHandle>{};
  }
  std::map<session_registry::SessionHandle, std::uint64_t> counts;
  int reads = 0;
};

TEST_F(GuildLocalAnnouncementsTest, AnotherTerminalOfAUserAnnouncesItAgainOnlyWhenWhatIsShownChanged) {
  auto provider = std::make_shared<FixedShareCounts>();
  registry->install_share_count_provider(provider);
  auto queue = connect("cd.example");
  // A registered user may be logged in from several terminals.
  namespace reg = session_registry::testing;
  const auto joe = reg::identity_of("joe", 1, reg::account(1));
  const auto first = registry->reserve_session("joe", reg::session_id(200)).value();
  ASSERT_TRUE(registry->commit_session(first, reg::commit_of(joe)));
  provider->counts[first] = 2;
  announce_local_user_to_guild(*service, "joe");
  ASSERT_EQ(drain(queue.receiver).size(), 1U);

  // The second terminal's login leaves the summed count as announced: nothing is sent.
  const auto second = registry->reserve_additional_session("joe", reg::session_id(201)).value();
  ASSERT_TRUE(registry->commit_session(second, reg::commit_of(joe)));
  session_registry::LifecycleEvent event;
  event.handle = second;
  event.identity = joe;
  event.kind = session_registry::LifecycleEvent::kLogin;
  event.terminal = false;
  apply_local_lifecycle_to_guild(*service, event);
  EXPECT_TRUE(drain(queue.receiver).empty());

  // Its shares, once stored, are announced as the sum of both terminals.
  provider->counts[second] = 3;
  announce_local_user_to_guild(*service, "joe");
  auto sent = drain(queue.receiver);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<UserOnline>(sent[0]).shared, 5U);

  // The same terminal's logout while the counts stay: nothing the peers show has changed.
  event.kind = session_registry::LifecycleEvent::kLogout;
  apply_local_lifecycle_to_guild(*service, event);
  EXPECT_TRUE(drain(queue.receiver).empty());
}

// Logins, terminals and cloaks are announced from the connection threads: they never wait on the
// share store, and carry the count the store last had announced.
TEST_F(GuildLocalAnnouncementsTest, APresenceChangeIsAnnouncedFromMemoryWithTheLastAnnouncedCount) {
  auto provider = std::make_shared<FixedShareCounts>();
  registry->install_share_count_provider(provider);
  auto queue = connect("cd.example");
  namespace reg = session_registry::testing;
  const auto ann = reg::identity_of("ann", 2, reg::account(1));
  const auto session = registry->reserve_session("ann", reg::session_id(210)).value();
  ASSERT_TRUE(registry->commit_session(session, reg::commit_of(ann)));
  provider->counts[session] = 4;
  session_registry::LifecycleEvent login;
  login.handle = session;
  login.identity = ann;
  login.kind = session_registry::LifecycleEvent::kLogin;
  login.terminal = true;
  GuildLocalAnnouncer announcer{service};
  struct Case {
    std::string what;
    std::function<void()> act;
    std::optional<std::uint32_t> shared;  // none: nothing sent
    std::uint8_t flags = 0;
  };
  const std::vector<Case> cases{
      {"first login", [&] { apply_local_lifecycle_to_guild(*service, login); }, 0},
      {"the store's count", [&] { announcer.announce_user_share_count_to_guild("ann"); }, 4},
      {"cloak", [&] { ASSERT_TRUE(registry->set_session_cloaked(session, session_registry::CloakMode::Cloak)); announcer.announce_user_presence_to_guild("ann"); }, 4, 1},
      {"unchanged", [&] { announcer.announce_user_presence_to_guild("ANN"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    const int reads = provider->reads;
    c.act();
    const bool from_store = c.what == "the store's count";
    EXPECT_EQ(provider->reads > reads, from_store) << c.what;
    const auto sent = drain(queue.receiver);
    if (!c.shared) {
      EXPECT_TRUE(sent.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sent.size(), 1U) << c.what;
    const auto& online = std::get<UserOnline>(sent[0]);
    EXPECT_EQ(online.shared, *c.shared) << c.what;
    EXPECT_EQ(online.flags, c.flags) << c.what;
  }
}

// The exchange is built under the peer table's mutex: it never asks the share store, and gives
// each local user the count the peers were last told (none for a user not announced yet), even
// when the store holds a newer one that its own announcement is still to carry.
TEST_F(GuildLocalAnnouncementsTest, ANewPeersExchangeCarriesTheCountsLastAnnouncedWithoutAskingTheStore) {
  auto provider = std::make_shared<FixedShareCounts>();
  registry->install_share_count_provider(provider);
  struct User {
    std::string nick;
    std::optional<std::uint64_t> announced;  // the store's count when it was announced
    std::uint64_t stored;                    // the store's count at the exchange
    std::uint32_t sent;
  };
  const User users[] = {{"ann", 2, 9, 2}, {"bob", 0, 0, 0}, {"cat", std::nullopt, 4, 0}, {"dan", 7, 7, 7}};
  namespace reg = session_registry::testing;
  std::vector<session_registry::SessionHandle> sessions;
  for (const auto& user : users) {
    sessions.push_back(registry->reserve_session(user.nick, reg::session_id(static_cast<std::uint8_t>(220 + sessions.size()))).value());
    ASSERT_TRUE(registry->commit_session(sessions.back(), reg::commit_of(reg::identity_of(user.nick))));
    if (!user.announced) continue;
    provider->counts[sessions.back()] = *user.announced;
    announce_local_user_to_guild(*service, user.nick);
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) provider->counts[sessions[i]] = users[i].stored;
  const int reads = provider->reads;
  const auto sent = initial_exchange("cd.example");
  EXPECT_EQ(provider->reads, reads);
  ASSERT_EQ(sent.size(), std::size(users) + 2);
  for (std::size_t i = 0; i < std::size(users); ++i) {
    const auto& online = std::get<UserOnline>(sent[i + 1]);
    EXPECT_EQ(online.nick, users[i].nick);
    EXPECT_EQ(online.shared, users[i].sent) << users[i].nick;
  }
}

TEST_F(GuildLocalAnnouncementsTest, ANewPeerIsSentEveryLocalUserThenTheirCount) {
  log_in("ann");
  log_in("bob");
  log_in("Console", 5);
  const auto sent = initial_exchange("ab.example");
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(std::get<ServerList>(sent[0]), (ServerList{"beta", {}}));
  EXPECT_EQ(std::get<UserOnline>(sent[1]).nick, "ann");
  EXPECT_EQ(std::get<UserOnline>(sent[2]).nick, "bob");
  EXPECT_EQ(std::get<UserCount>(sent[3]), (UserCount{"beta", 2}));
}

TEST_F(GuildLocalAnnouncementsTest, AnExchangeBeyondTheQueueLimitStillFitsAndLeavesTheUsualRoom) {
  for (int i = 0; i < 400; ++i) {
    // Long client texts make each frame large enough for 400 users to pass 16 MiB.
    const std::string name = "user" + std::to_string(i);
    auto id = session_registry::testing::session_id(static_cast<std::uint8_t>(i));
    id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
    auto handle = registry->reserve_session(name, id).value();
    auto identity = session_registry::testing::identity_of(name);
    identity.secondary_text = std::string(60000, 'c');
    auto channel = session_registry::create_client_egress(64000);
    ASSERT_TRUE(registry->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                                 .identity = identity,
                                                                                 .login_password = std::nullopt,
                                                                                 .peer_address = session_registry::testing::ipv4(192, 0, 2, 1)}));
  }
  GuildPeerQueue queue = new_guild_peer_queue();
  auto [close, requests] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
  ASSERT_TRUE(register_guild_peer_connection(
      *service, GuildPeerIdentity{"ab.example", "ab.example", "ab.example", "-", {0, 1}, GuildDirection::Inbound},
      GuildConnectionParts{queue.sender, std::move(close), std::make_shared<GuildQueryTable>()}));
  const std::uint64_t exchange = queue.sender.queued();
  EXPECT_GT(exchange, kGuildHardQueueLimit);
  EXPECT_EQ(queue.sender.hard_limit(), kGuildHardQueueLimit + exchange);
  EXPECT_EQ(queue.sender.soft_limit(), kGuildSoftQueueLimit + exchange);
  EXPECT_EQ(drain(queue.receiver).size(), 402U);
}

TEST_F(GuildLocalAnnouncementsTest, AnnouncementsReachEveryConnectedPeerAndAFullOneIsDropped) {
  auto first = connect("ab.example");
  auto second = connect("cd.example");
  log_in("joe");
  announce_local_user_to_guild(*service, "joe");
  // Nothing the peers show has changed: not sent again.
  announce_local_user_to_guild(*service, "JOE");
  for (auto* queue : {&first, &second}) {
    const auto sent = drain(queue->receiver);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(std::get<UserOnline>(sent[0]).nick, "joe");
  }
  // The first peer's queue is full: the second still gets the user's departure.
  ASSERT_TRUE(first.sender.push(protocol::Bytes::from_string(std::string(first.sender.hard_limit(), 'x')),
                                std::numeric_limits<std::uint64_t>::max()));
  broadcast_user_offline_to_guild(*service, "joe");
  const std::vector<GuildMessage> offline{UserOffline{"beta", "joe"}};
  EXPECT_EQ(drain(second.receiver), offline);
  const auto request = close_request("ab.example");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->code, 9);
  EXPECT_EQ(request->reason, "send-queue-overflow");
}

TEST_F(GuildLocalAnnouncementsTest, AGuildUsersAliasReportedBackByTheLinksIsNotWithdrawn) {
  auto queue = connect("cd.example");
  announce(online("joe"));
  log_in("joe");
  // A local joe now exists, so the guild user's alias is joe(AB).
  broadcast_nick_notice_to_guild(*service, "joe(AB)");
  EXPECT_TRUE(drain(queue.receiver).empty());
  broadcast_user_offline_to_guild(*service, "joe(AB)");
  const std::vector<GuildMessage> offline{UserOffline{"beta", "joe(AB)"}};
  EXPECT_EQ(drain(queue.receiver), offline);
}

// "online <nick>" or "offline <nick>" for each user announcement, in the order sent.
std::vector<std::string> presence_told(const std::vector<GuildMessage>& sent) {
  std::vector<std::string> told;
  for (const auto& message : sent) {
    if (const auto* online = std::get_if<UserOnline>(&message)) told.push_back("online " + online->nick);
    if (const auto* offline = std::get_if<UserOffline>(&message)) told.push_back("offline " + offline->nick);
  }
  return told;
}

// A linked user is told as the directory holds it when it is told, whatever the event that asked:
// an arrival whose user has gone again tells nothing (its departure tells the peers), a departure
// that finds the name taken again by another server's user leaves the name to that user's arrival,
// and a directory that cannot be read still lets a departure through. The unreadable cases come
// last: the poison stays.
TEST_F(GuildLocalAnnouncementsTest, ALinkUserIsToldAsTheDirectoryHoldsItWhenTold) {
  struct Case {
    std::string what;
    bool held = false;
    bool unreadable = false;
    bool departed = false;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"arrival of a user still held", true, false, false, {"online lin"}},
      {"arrival of a user gone again", false, false, false, {}},
      {"departure of a user gone", false, false, true, {"offline lin"}},
      {"departure of a name held again", true, false, true, {}},
      {"arrival, directory unreadable", false, true, false, {}},
      {"departure, directory unreadable", false, true, true, {"offline lin"}},
  };
  auto queue = connect("cd.example");
  for (const auto& c : cases) {
    if (c.unreadable) {
      remote_users->poison_for_test();
    } else {
      ASSERT_TRUE(remote_users->remove_remote_user("lin")) << c.what;
      if (c.held) link_user("lin");
    }
    announce_link_user_to_guild(*service, "lin", c.departed);
    EXPECT_EQ(presence_told(drain(queue.receiver)), c.told) << c.what;
  }
}

// Two links' threads tell of one name at once: one after the links changed the user, the other
// after they removed it. However the two interleave, the peer's last word on the name is the
// directory's final state: the user is gone.
TEST_F(GuildLocalAnnouncementsTest, TwoThreadsTellingOfOneLinkUserLeaveThePeerWithTheDirectorysLastWord) {
  auto queue = connect("cd.example");
  constexpr int kTrials = 400;
  for (int trial = 0; trial < kTrials; ++trial) {
    link_user("lin");
    std::latch start(2);
    std::thread changed([&] {
      start.arrive_and_wait();
      announce_link_user_to_guild(*service, "lin", false);
    });
    std::thread removed([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(remote_users->remove_remote_user("lin"));
      announce_link_user_to_guild(*service, "lin", true);
    });
    changed.join();
    removed.join();
    const auto told = presence_told(drain(queue.receiver));
    ASSERT_FALSE(told.empty()) << "trial " << trial;
    ASSERT_EQ(told.back(), "offline lin") << "trial " << trial << " of " << kTrials;
  }
}

// A user's announcements asked for while one of its own is under way (on another thread, reading
// the share store) collapse into one more, made when that one ends; another user's is not held.
TEST(CoalescedAnnouncementsTest, AskingAgainWhileOneRunsAddsOneMoreWhateverTheCount) {
  CoalescedAnnouncements announcements;
  std::atomic<int> ann = 0;
  int bob = 0;
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first([&] {
    announcements.run("ann", [&] {
      if (ann.fetch_add(1) == 0) {
        inside.set_value();
        released.wait();
      }
    });
  });
  inside.get_future().wait();
  for (int i = 0; i < 5; ++i) announcements.run("ann", [&] { ann.fetch_add(1); });
  announcements.run("bob", [&] { ++bob; });
  EXPECT_EQ(ann.load(), 1);  // the five only asked the running one to go again
  EXPECT_EQ(bob, 1);
  release.set_value();
  first.join();
  EXPECT_EQ(ann.load(), 2);  // the first one's own function ran once more, reading the last state
  announcements.run("ann", [&] { ann.fetch_add(1); });
  EXPECT_EQ(ann.load(), 3);  // nothing under way any more: made at once
}

}  // namespace
}  // namespace korvane::guild

namespace korvane::guild {
namespace {

// The kept form of a last announcement tells a repeat from any change of a single field, the
// texts' bytes moved between fields among them.
TEST(AnnouncedUserTest, AnyFieldThatDiffersIsAChangeAndOnlyTheSameAnnouncementARepeat) {
  const UserOnline sent{"hub.example", "Alice", 1'700'000'000, GuildUserLevel::Moderator, 42, 7, "nap v1.0", 0};
  struct Case {
    const char* what;
    std::function<void(UserOnline&)> change;
    bool repeated;
  };
  const std::vector<Case> cases = {
      {"the same", [](UserOnline&) {}, true},
      {"server name", [](UserOnline& u) { u.srv = "hub.example2"; }, false},
      {"nick's case", [](UserOnline& u) { u.nick = "alice"; }, false},
      {"login time", [](UserOnline& u) { u.login_time += 1; }, false},
      {"level", [](UserOnline& u) { u.level = GuildUserLevel::Admin; }, false},
      {"shared", [](UserOnline& u) { u.shared = 43; }, false},
      {"speed", [](UserOnline& u) { u.speed = 8; }, false},
      {"client text", [](UserOnline& u) { u.client = "nap v1.1"; }, false},
      {"cloak flag", [](UserOnline& u) { u.flags = 1; }, false},
      {"a byte from the nick to the client", [](UserOnline& u) { u.nick = "Alic"; u.client = "enap v1.0"; }, false},
      {"a byte from the server name to the nick", [](UserOnline& u) { u.srv = "hub.exampl"; u.nick = "eAlice"; }, false},
  };
  const AnnouncedUser kept = AnnouncedUser::of(sent);
  EXPECT_EQ(kept.login_time, sent.login_time);
  EXPECT_EQ(kept.shared, sent.shared);
  for (const Case& c : cases) {
    UserOnline next = sent;
    c.change(next);
    EXPECT_EQ(kept.repeated_by(next), c.repeated) << c.what;
  }
}

}  // namespace
}  // namespace korvane::guild

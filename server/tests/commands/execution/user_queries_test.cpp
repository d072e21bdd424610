// The user's lists, presence queries, own settings and the network statistics, each through the
// dispatch: the frames answered, the lines written and the registry's state afterwards.

#include <gtest/gtest.h>

#include <span>
#include <sstream>

#include "storage/accounts/friend_accounts.hpp"
#include "state/client_stats/client_stats.hpp"
#include "messages/operator_commands/friends.hpp"
#include "execution_test_support.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/user_services/whois/whois_lookups.hpp"
#include "name_key.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::command_execution::testing {
namespace user_query_tests {

using open_nap_session::CommandRequest;

constexpr std::string_view kOffline = "404 user nobody is not online";
constexpr std::string_view kDenied = "404 permission denied";

class UserQueryTest : public ExecutionFixture {
 protected:
  std::vector<std::string> ask(SessionCommand command) {
    auto frames = frames_of(std::move(command));
    EXPECT_TRUE(frames.has_value()) << "the command released its reply unanswered";
    return frames.value_or(std::vector<std::string>{"<aborted>"});
  }

  // 207 (op 0), 208 (op 1) or 303 (op 2) of the requester.
  std::vector<std::string> hotlist(const session_registry::SessionHandle& requester, std::uint8_t op,
                                   std::string_view name) {
    auto command = command_of(SessionCommandKind::HotListChange, requester);
    command.request = CommandRequest{{protocol::Bytes::copy_of(name)}, op, false};
    return ask(std::move(command));
  }

  // A hot-list change (op as in hotlist) and the frames it is answered with.
  struct HotlistCase {
    session_registry::SessionHandle requester;
    std::uint8_t op;
    std::string name;
    std::vector<std::string> frames;
  };
  void expect_hotlist_answers(std::span<const HotlistCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " op " + std::to_string(c.op));
      EXPECT_EQ(hotlist(c.requester, c.op, c.name), c.frames);
    }
  }

  std::vector<std::string> payload_query(SessionCommandKind kind, std::optional<session_registry::SessionHandle> who,
                                         std::string_view payload) {
    auto command = command_of(kind, who);
    command.payload = protocol::Bytes::copy_of(payload);
    return ask(std::move(command));
  }

  std::vector<std::string> friends(const session_registry::SessionHandle& requester, CommandRequest request,
                                   bool utf8 = false) {
    auto command = command_of(SessionCommandKind::Friends, requester);
    command.request = std::move(request);
    command.utf8 = utf8;
    return ask(std::move(command));
  }

  static CommandRequest friend_action(protocol::FriendAction action, std::string_view name = {}) {
    CommandRequest request{{}, static_cast<std::uint8_t>(action), false};
    if (action != protocol::FriendAction::List) request.fields.push_back(protocol::Bytes::copy_of(name));
    return request;
  }

  session_registry::SessionHandle cloaked_moderator(const std::string& name, std::uint8_t n) {
    auto handle = online(name, n, {.level = 2});
    EXPECT_TRUE(registry->set_session_cloaked(handle, session_registry::CloakMode::Cloak).has_value());
    return handle;
  }

  // A user of the linked server "remote.example" (id 7), or of server 8, which nobody recorded.
  void remote_user(const std::string& name, bool known_server) {
    auto& directory = *runtime_context.remote_users;
    ASSERT_TRUE(directory.record_remote_server({.server_id = 7, .name = "remote.example", .owning_link = 1}).has_value());
    remote_user_directory::RemoteUser user;
    user.nickname = name;
    user.level = 1;
    user.link = 1;
    user.server_id = known_server ? 7 : 8;
    ASSERT_TRUE(directory.record_remote_user(std::move(user)).has_value());
  }
};

TEST_F(UserQueryTest, HotListAddsAnswerAcknowledgementAndPresence) {
  const auto alice = online("alice", 1);
  const auto mod = online("mod", 2, {.level = 2});
  (void)online("bob", 3);
  (void)cloaked_moderator("hidden", 4);
  const HotlistCase cases[] = {
      {alice, 0, "bob", {"301 bob", "209 bob 0"}},      // online: acknowledged, then its speed
      {alice, 0, "bob", {}},                            // already listed
      {alice, 0, "BOB", {}},                            // the same entry under the fold
      {alice, 0, "carl", {"301 carl"}},                 // offline
      {alice, 1, "dora", {}},                           // a stored entry: no acknowledgement
      {alice, 0, "bad name", {"302 bad name"}},         // not a user name: echoed as sent
      {alice, 1, "bad name", {}},                       // the stored list's refusal is silent
      {alice, 0, "NickServ", {"302 NickServ"}},         // a name the server keeps
      {alice, 0, "hidden", {"301 hidden"}},             // cloaked: offline below Moderator
      {mod, 0, "hidden", {"301 hidden", "209 hidden 0"}},
      {mod, 1, "bob", {"209 bob 0"}},
      {alice, 2, "zed", {}},                            // removing what is not listed
      {alice, 2, "carl", {}},
      {alice, 0, "carl", {"301 carl"}},                 // listed again after its removal
  };
  expect_hotlist_answers(cases);
  EXPECT_TRUE(written().empty());
}

// The guild's users as the hot list finds them: one user on a peer (gus, unless named), nobody
// else.
class OneGuildUser final : public user_services::GuildWhoisDirectory {
 public:
  explicit OneGuildUser(std::string key = "gus", std::string peer_server = "peer.example")
      : key_(std::move(key)), peer_server_(std::move(peer_server)) {}
  bool usable() const override { return true; }
  std::optional<user_services::GuildUser> find_guild_user(std::string_view name) const override {
    if (encoding::lowercase_chars(name) != key_) return std::nullopt;
    return user_services::GuildUser{.level = 1, .link_type = 6, .peer_server = peer_server_};
  }

 private:
  std::string key_;
  std::string peer_server_;
};

TEST_F(UserQueryTest, AUserOfAGuildPeerIsSignedOnLikeALocalOne) {
  runtime_context.guild_whois = std::make_shared<OneGuildUser>();
  rebuild();
  const auto alice = online("alice", 1);
  (void)online("bob", 3);
  EXPECT_EQ(hotlist(alice, 0, "Gus"), (std::vector<std::string>{"301 Gus", "209 Gus 6"}));
  // Somebody here is found first, and a name nobody holds is only acknowledged.
  EXPECT_EQ(hotlist(alice, 0, "bob"), (std::vector<std::string>{"301 bob", "209 bob 0"}));
  EXPECT_EQ(hotlist(alice, 0, "carl"), std::vector<std::string>{"301 carl"});
}

// The guild's names as the hot list's name check finds them: any nick qualified with the peer
// abbreviation AB, of which kim(AB) is online.
class PeerAbNames final : public user_lookup::GuildNameHolder {
 public:
  bool reserves_name(std::string_view) const override { return false; }
  bool presence_has_name(std::string_view) const override { return false; }
  bool knows_name(std::string_view name) const override { return encoding::lowercase_chars(name).ends_with("(ab)"); }
};

// A guild user's qualified name breaks the user-name rules with its brackets, yet goes on a hot
// list, from 207 and from the stored list of 208, whenever the guild knows it.
TEST_F(UserQueryTest, ANameTheGuildKnowsGoesOnAHotListThoughTheNameRulesRefuseIt) {
  runtime_context.guild_names = std::make_shared<PeerAbNames>();
  runtime_context.guild_whois = std::make_shared<OneGuildUser>("kim(ab)", "ab.example");
  rebuild();
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  const HotlistCase cases[] = {
      {alice, 0, "kim(AB)", {"301 kim(AB)", "209 kim(AB) 6"}},  // online on the peer
      {bob, 1, "kim(AB)", {"209 kim(AB) 6"}},                  // the stored list at login
      {alice, 1, "lee(AB)", {}},                               // offline, kept all the same:
      {alice, 0, "LEE(ab)", {}},                               // already listed
      {alice, 0, "kim(ZZ)", {"302 kim(ZZ)"}},                  // a suffix the guild does not know
  };
  expect_hotlist_answers(cases);
}

TEST_F(UserQueryTest, AFullHotListLimitsUsersButNotModerators) {
  open_nap_settings::OpenNapSettings settings;
  settings.max_hotlist_entries = 1;
  runtime_context.settings = std::make_shared<const open_nap_settings::OpenNapSettings>(settings);
  rebuild();
  const auto alice = online("alice", 1);
  const auto mod = online("mod", 2, {.level = 2});
  EXPECT_EQ(hotlist(alice, 0, "bob"), std::vector<std::string>{"301 bob"});
  EXPECT_EQ(hotlist(alice, 0, "carl"), std::vector<std::string>{});
  EXPECT_EQ(hotlist(mod, 0, "bob"), std::vector<std::string>{"301 bob"});
  EXPECT_EQ(hotlist(mod, 0, "carl"), std::vector<std::string>{"301 carl"});
}

TEST_F(UserQueryTest, AHotListChangeOfAnEndedSessionIsLoggedAndAnswersNothing) {
  const auto alice = online("alice", 1);
  ASSERT_TRUE(registry->unregister_session(alice, false).has_value());
  EXPECT_EQ(hotlist(alice, 0, "bob"), std::vector<std::string>{});
  EXPECT_EQ(hotlist(alice, 2, "bob"), std::vector<std::string>{});
  EXPECT_EQ(written(), (std::vector<std::string>{"KORVANE_HOTLIST_DEGRADED stale-owner",
                                                 "KORVANE_HOTLIST_DEGRADED stale-owner"}));
}

TEST_F(UserQueryTest, LinkSpeedQueryAnswersTheSpeedOrTheNotOnlineText) {
  (void)online("bob", 1);
  remote_user("rita", true);
  EXPECT_EQ(payload_query(SessionCommandKind::UserSpeedQuery, {}, "bob"), std::vector<std::string>{"601 bob 0"});
  EXPECT_EQ(payload_query(SessionCommandKind::UserSpeedQuery, {}, "RITA"), std::vector<std::string>{"601 rita 0"});
  EXPECT_EQ(payload_query(SessionCommandKind::UserSpeedQuery, {}, "nobody"), std::vector<std::string>{std::string(kOffline)});
  // An undecodable name is not looked up; a lead byte without its trail byte is not echoed.
  EXPECT_EQ(payload_query(SessionCommandKind::UserSpeedQuery, {}, "ab\x82"),
            std::vector<std::string>{"404 user ab is not online"});
  // A name longer than the frame allows is cut so that the whole text fits.
  const auto cut = payload_query(SessionCommandKind::UserSpeedQuery, {}, std::string(3000, 'n'));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].ends_with("n is not online"));
  EXPECT_LE(cut[0].size() - 4, 2048u);
  EXPECT_TRUE(written().empty());
}

// The console user's current name, in any case, is online for the hot list and the link-speed
// query, with the console's speed; nothing in the registry holds it.
TEST_F(UserQueryTest, TheConsoleNameResolvesToTheConsoleUser) {
  const auto alice = online("alice", 1);
  open_nap_settings::set_console_username_cell(*runtime_context.cells.console_username, "Operator");
  open_nap_settings::set_console_speed_cell(*runtime_context.cells.console_speed, 7);
  rebuild();
  EXPECT_EQ(payload_query(SessionCommandKind::UserSpeedQuery, {}, "OPERATOR"), std::vector<std::string>{"601 Operator 7"});
  EXPECT_EQ(hotlist(alice, 0, "operator"), (std::vector<std::string>{"301 operator", "209 operator 7"}));
  EXPECT_TRUE(written().empty());
}

// A cloaked user, local or linked, is not online for a requester below Moderator: the same 404 as
// for a name nobody holds. Moderators and above, and anyone asking about a visible user, get 601.
TEST_F(UserQueryTest, LinkSpeedOfACloakedUserIsHiddenBelowModerator) {
  const auto user = online("alice", 1);
  const auto mod = online("mod", 2, {.level = 2});
  const auto admin = online("boss", 3, {.level = 3});
  (void)online("bob", 5);
  (void)cloaked_moderator("hidden", 4);
  auto& directory = *runtime_context.remote_users;
  ASSERT_TRUE(directory.record_remote_server({.server_id = 7, .name = "remote.example", .owning_link = 1}).has_value());
  remote_user_directory::RemoteUser ghost;
  ghost.nickname = "ghost";
  ghost.level = 2;
  ghost.link = 1;
  ghost.server_id = 7;
  ghost.speed = 4;
  ghost.mode_flags = remote_user_directory::kCloakedModeFlag;
  ASSERT_TRUE(directory.record_remote_user(std::move(ghost)).has_value());
  session_registry::SessionHandle gone = online("gone", 6);
  ASSERT_TRUE(registry->unregister_session(gone, false).has_value());
  const struct {
    std::optional<session_registry::SessionHandle> requester;
    std::string name;
    std::string frame;
  } cases[] = {
      {user, "bob", "601 bob 0"},
      {user, "hidden", "404 user hidden is not online"},
      {user, "ghost", "404 user ghost is not online"},
      {gone, "hidden", "404 user hidden is not online"},   // a requester no longer online
      {std::nullopt, "hidden", "404 user hidden is not online"},
      {mod, "hidden", "601 hidden 0"},
      {mod, "ghost", "601 ghost 4"},
      {admin, "HIDDEN", "601 hidden 0"},
      {mod, "bob", "601 bob 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payload_query(SessionCommandKind::UserSpeedQuery, c.requester, c.name), std::vector<std::string>{c.frame});
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(UserQueryTest, WhichServerIsForModeratorsAndNamesTheServer) {
  const auto user = online("alice", 1);
  const auto quiet = online("quiet", 2, {.hides_error = true});
  const auto mod = online("mod", 3, {.level = 2});
  (void)cloaked_moderator("hidden", 4);
  remote_user("rita", true);
  remote_user("lost", false);
  const struct {
    session_registry::SessionHandle requester;
    std::string name;
    std::vector<std::string> frames;
  } cases[] = {
      {user, "mod", {std::string(kDenied)}},
      {quiet, "mod", {}},
      {mod, "alice", {"404 alice is on hub.example"}},
      {mod, "hidden", {"404 hidden is on hub.example"}},
      {mod, "Rita", {"404 rita is on remote.example"}},
      {mod, "lost", {}},  // a server the directory does not know
      {mod, "nobody", {std::string(kOffline)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payload_query(SessionCommandKind::WhichServer, c.requester, c.name), c.frames);
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(UserQueryTest, FriendListIsForAdministratorsAndEndsWithADot) {
  const auto user = online("alice", 1);
  const auto admin = online("root", 2, {.level = 3});
  const auto carol_id = add_account("carol", "carolpass");
  (void)add_account("dave", "davepass");
  ASSERT_TRUE(accounts::set_friend_account(db(), carol_id, true).has_value());

  EXPECT_EQ(friends(user, friend_action(protocol::FriendAction::List)), std::vector<std::string>{std::string(kDenied)});
  EXPECT_EQ(friends(admin, friend_action(protocol::FriendAction::List)),
            (std::vector<std::string>{"404 Friends list:", "404 carol", "404 ."}));

  EXPECT_EQ(friends(admin, friend_action(protocol::FriendAction::Add, "Dave")), std::vector<std::string>{});
  EXPECT_EQ(friends(admin, friend_action(protocol::FriendAction::Add, "nobody")),
            std::vector<std::string>{"404 Registered user nobody was not found."});
  (void)online("dave", 3);
  const auto listed = friends(admin, friend_action(protocol::FriendAction::List));
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[1], "404 carol");
  EXPECT_TRUE(listed[2].starts_with("404 dave    \t\t0:0")) << listed[2];  // online: the time since login
  EXPECT_EQ(friends(admin, friend_action(protocol::FriendAction::Remove, "carol")), std::vector<std::string>{});
  EXPECT_EQ(friends(admin, friend_action(protocol::FriendAction::List)).size(), 3u);
  EXPECT_TRUE(written().empty());
}

TEST_F(UserQueryTest, AMalformedFriendCommandSaysWhyUnlessErrorsAreHidden) {
  const auto admin = online("root", 1, {.level = 3});
  const auto quiet = online("hush", 2, {.level = 4, .hides_error = true});
  EXPECT_EQ(friends(admin, CommandRequest{{}, 0, true}), std::vector<std::string>{"404 wrong number of arguments"});
  EXPECT_EQ(friends(admin, CommandRequest{{}, 1, true}),
            std::vector<std::string>{"404 Proper syntax: >admin friends add|remove|list [user]"});
  EXPECT_EQ(friends(quiet, CommandRequest{{}, 1, true}), std::vector<std::string>{});
}

TEST_F(UserQueryTest, AFriendRowThatCannotBeEncodedIsLeftOutAndLogged) {
  const auto cp932 = online("root", 1, {.level = 3});
  const auto utf8 = online("boss", 2, {.level = 3, .utf8 = true});
  const auto id = add_account("zolw", "zolwpass");
  ASSERT_TRUE(accounts::set_friend_account(db(), id, true).has_value());
  AccountStoreTest::run("UPDATE users SET username = 'żółw' WHERE username_key = 'zolw'");
  EXPECT_EQ(friends(cp932, friend_action(protocol::FriendAction::List)),
            (std::vector<std::string>{"404 Friends list:", "404 ."}));
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_FRIEND_DEGRADED row-encoding"});
  EXPECT_EQ(friends(utf8, friend_action(protocol::FriendAction::List), true),
            (std::vector<std::string>{"404 Friends list:", "404 żółw", "404 ."}));
}

TEST_F(UserQueryTest, FriendCommandOfAnEndedSessionAnswersNothing) {
  const auto admin = online("root", 1, {.level = 3});
  ASSERT_TRUE(registry->unregister_session(admin, false).has_value());
  EXPECT_EQ(friends(admin, friend_action(protocol::FriendAction::List)), std::vector<std::string>{});
}

TEST_F(UserQueryTest, OwnSpeedAndPortChangeTheSessionAndAnswerNothing) {
  const auto alice = online("alice", 1);
  auto speed = command_of(SessionCommandKind::SetLinkSpeed, alice);
  speed.link_speed = 7;
  EXPECT_EQ(ask(std::move(speed)), std::vector<std::string>{});
  auto port = command_of(SessionCommandKind::ChangeDataPort, alice);
  port.data_port = 6699;
  port.payload = protocol::Bytes::copy_of("6699");
  EXPECT_EQ(ask(std::move(port)), std::vector<std::string>{});
  auto snapshot = registry->snapshot_session(alice);
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_EQ((*snapshot)->identity.link_speed, 7);
  EXPECT_EQ((*snapshot)->identity.data_port, 6699);
  EXPECT_TRUE(written().empty());
}

TEST_F(UserQueryTest, MessageOfTheDayAnswersItsHeaderForAPresentSession) {
  const auto alice = online("alice", 1);
  const auto motd = ask(command_of(SessionCommandKind::MotdRequest, alice));
  ASSERT_GE(motd.size(), 2u);
  EXPECT_TRUE(motd[0].starts_with("621 ")) << motd[0];
  ASSERT_TRUE(registry->unregister_session(alice, false).has_value());
  EXPECT_EQ(ask(command_of(SessionCommandKind::MotdRequest, alice)), std::vector<std::string>{});
}

TEST_F(UserQueryTest, ServerStatisticsCountEachUserOnceAndAddTheLinkedServers) {
  EXPECT_EQ(ask(command_of(SessionCommandKind::ServerStats)), std::vector<std::string>{"214 0 0 0"});
  session_registry::AccountId account{};
  account[0] = 1;
  (void)online("alice", 1, {.account = account});
  (void)online("alice", 2, {.account = account});  // a second session under one name
  (void)online("bob", 3);
  EXPECT_EQ(ask(command_of(SessionCommandKind::ServerStats)), std::vector<std::string>{"214 2 0 0"});

  auto& directory = *runtime_context.remote_users;
  ASSERT_TRUE(directory.record_remote_server({.server_id = 7, .name = "remote.example", .owning_link = 1}).has_value());
  remote_user_directory::StatsUpdate update;
  update.users = 3;
  update.files = 40;
  update.size = std::int64_t{5} << 30;
  ASSERT_TRUE(directory.update_remote_server_stats(7, 1, update, true).has_value());
  EXPECT_EQ(ask(command_of(SessionCommandKind::ServerStats)), std::vector<std::string>{"214 5 40 5"});
  EXPECT_TRUE(written().empty());
}

TEST_F(UserQueryTest, UsageLineIsForModeratorsWithZerosForWhatDoesNotRunHere) {
  const auto user = online("alice", 1);
  const auto quiet = online("quiet", 2, {.hides_error = true});
  const auto mod = online("mod", 3, {.level = 2});
  (void)add_account("carol", "carolpass");
  (void)add_account("dave", "davepass");
  EXPECT_EQ(ask(command_of(SessionCommandKind::UsageStats, user)), std::vector<std::string>{std::string(kDenied)});
  EXPECT_EQ(ask(command_of(SessionCommandKind::UsageStats, quiet)), std::vector<std::string>{});

  const auto line = ask(command_of(SessionCommandKind::UsageStats, mod));
  ASSERT_EQ(line.size(), 1u);
  std::vector<std::string> fields;
  std::istringstream words(line[0]);
  for (std::string word; words >> word;) fields.push_back(word);
  ASSERT_EQ(fields.size(), 17u) << line[0];  // the type, then sixteen values
  EXPECT_EQ(fields[0], "10115");
  const std::vector<std::string> users_and_shares{fields.begin() + 1, fields.begin() + 7};
  EXPECT_EQ(users_and_shares, (std::vector<std::string>{"3", "0", "3", "0", "0", "0"}));
  EXPECT_EQ(fields[7], std::to_string(runtime_context.created_unix_seconds));
  EXPECT_EQ(fields[9], "0");
  EXPECT_EQ(fields[10], "2");  // registered users
  const std::vector<std::string> traffic{fields.begin() + 11, fields.end()};
  EXPECT_EQ(traffic, (std::vector<std::string>{"0.00", "0.00", "0.00", "0", "0", "0"}));

  auto typed = command_of(SessionCommandKind::UsageStats, mod);
  typed.notice_target = protocol::NoticeTarget{protocol::NoticeSender::OperServ};
  const auto notice = ask(std::move(typed));
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_TRUE(notice[0].starts_with("205 OperServ stats: 3 0 3 0 0 0 ")) << notice[0];
}

TEST_F(UserQueryTest, SoftwareCountsListTheEncodableRowsAndEndEmpty) {
  const auto alice = online("alice", 1);
  EXPECT_EQ(ask(command_of(SessionCommandKind::ClientVersionStats, alice)), std::vector<std::string>{"10118 "});
  for (const auto* client : {"WinMX", "WinMX", "lopster", "żółw"}) {
    ASSERT_TRUE(client_stats::count_client_software_login(db(), client).has_value());
  }
  EXPECT_EQ(ask(command_of(SessionCommandKind::ClientVersionStats, alice)),
            (std::vector<std::string>{"10118 lopster 1", "10118 WinMX 2", "10118 "}));
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_CLIENT_VERSION_STATS_DEGRADED encoding"});

  auto typed = command_of(SessionCommandKind::ClientVersionStats, alice);
  typed.notice_target = protocol::NoticeTarget{protocol::NoticeSender::OperServ};
  typed.utf8 = true;
  const auto notices = ask(std::move(typed));
  ASSERT_EQ(notices.size(), 6u);  // two heading lines, three rows, the count
  EXPECT_TRUE(notices[2].starts_with("205 OperServ 1")) << notices[2];
  EXPECT_TRUE(notices[4].ends_with("żółw") || notices[3].ends_with("żółw")) << notices[3];
  EXPECT_NE(notices[5].find('3'), std::string::npos) << notices[5];
}

TEST_F(UserQueryTest, VersionQueryAnswersTheLocalBannerBetweenDashes) {
  const auto alice = online("alice", 1);
  auto command = command_of(SessionCommandKind::ServerVersion, alice);
  command.payload = protocol::Bytes::copy_of("other.example");  // no link service: never found
  EXPECT_EQ(ask(std::move(command)),
            (std::vector<std::string>{"404 --", "404 korvane-server 1.1.6 [2026/10/17]", "404 --"}));
  ASSERT_TRUE(registry->unregister_session(alice, false).has_value());
  EXPECT_EQ(ask(command_of(SessionCommandKind::ServerVersion, alice)), std::vector<std::string>{});
}

}  // namespace user_query_tests
}  // namespace korvane::command_execution::testing

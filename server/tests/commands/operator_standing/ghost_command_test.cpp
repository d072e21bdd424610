#include "commands/operator_standing/ghost_command.hpp"

#include "base/security/credential_form.hpp"
#include "standing_test_support.hpp"

namespace korvane::operator_standing {
namespace ghost_command_test {

using session_registry::SessionHandle;

class RecordingGhostOffline : public login_handlers::UserOfflineBroadcaster {
 public:
  rt::Awaitable<bool> broadcast_user_offline(std::string nickname) override {
    announced.push_back(std::move(nickname));
    co_return true;
  }
  std::vector<std::string> announced;
};

// Who is where: the actor alice at 10.0.0.1; bob (unregistered, password "bobpw") and reg
// (registered, password "regpw") at the same address; carol (unregistered, "carolpw") at
// 10.0.0.2; root, a Console-level session at 10.0.0.1; on the linked server "ten" (alias "far"),
// dave at 10.0.0.1 with the credential of "davepw"; erin at 10.0.0.1 on a server the directory
// does not list.
class GhostCommand : public testing::StandingFixture {
 protected:
  void SetUp() override {
    alice = at("alice", 1, 1, std::nullopt, "alicepw");
    bob = at("bob", 2, 1, std::nullopt, "bobpw");
    if (!reg_account_) reg_account_ = add_account("reg", 1, "regpw");  // the database lasts the suite
    reg = at("reg", 3, 1, reg_account_, "regpw");
    carol = at("carol", 4, 2, std::nullopt, "carolpw");
    root = at("root", 5, 1, std::nullopt, "rootpw", 5);
    ASSERT_TRUE(directory->record_remote_server({10, "ten", "far", 1, 1}));
    remote("dave", 10, "davepw");
    remote("erin", 99, "erinpw");
    (void)offline_slot->with([this](std::weak_ptr<login_handlers::UserOfflineBroadcaster>& weak) { weak = offline; });
  }

  // Session n of the user from 10.0.0.<host>.
  SessionHandle at(const std::string& name, std::uint8_t n, std::uint8_t host,
                   std::optional<accounts::AccountId> account, std::string password, std::uint8_t level = 1) {
    auto identity = session_registry::testing::identity_of(name, level, account);
    identity.utf8_text = true;
    identity.ipv4_field = {1, 10, 0, 0, host};
    return commit_online(n, std::move(identity), protocol::SecretBytes(password),
                         session_registry::testing::ipv4(10, 0, 0, host), 64000);
  }

  void remote(const std::string& name, remote_user_directory::ServerId server, std::string_view password) {
    remote_user_directory::RemoteUser user;
    user.nickname = name;
    user.level = 1;
    user.link = 1;
    user.server_id = server;
    user.ipv4 = 0x0A000001;
    user.credential =
        std::make_shared<const std::string>(security::slavanap_encode_password(password).expose().view());
    ASSERT_EQ(directory->record_remote_user(std::move(user))->result, remote_user_directory::RecordResult::Recorded);
  }

  GhostCommandContext ghost_context() {
    return GhostCommandContext{.standing = standing(),
                               .links = {},
                               .kill_links = login_handlers::GhostKillLinks{offline_slot}};
  }

  // The frames of the reply as "<type> <payload>".
  std::vector<std::string> ghost(std::optional<GhostArguments> arguments, bool routed = false, bool utf8 = true,
                                 std::optional<SessionHandle> actor = std::nullopt) {
    GhostRequest request{.actor_session = actor.value_or(alice),
                         .actor_name = "alice",
                         .actor_level = 1,
                         .arguments = std::move(arguments),
                         .reply_route = routed ? std::optional<protocol::NoticeTarget>(protocol::NoticeSender::NickServ)
                                               : std::nullopt,
                         .utf8 = utf8,
                         .slot = nullptr};
    auto frames = rt::block_on(runtime_, run_ghost_command(ghost_context(), std::move(request)));
    std::vector<std::string> seen;
    for (const auto& frame : frames) {
      const auto bytes = frame.view();
      const auto type = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2]) |
                                                   (static_cast<std::uint8_t>(bytes[3]) << 8));
      seen.push_back(std::to_string(type) + " " + std::string(bytes.substr(4)));
    }
    return seen;
  }

  static GhostArguments kill(std::string user, std::string password) {
    return GhostArguments{.user = std::move(user), .password = protocol::SecretBytes(password)};
  }

  static inline std::optional<accounts::AccountId> reg_account_;
  SessionHandle alice, bob, reg, carol, root;
  std::shared_ptr<RecordingGhostOffline> offline = std::make_shared<RecordingGhostOffline>();
  std::shared_ptr<login_handlers::UserOfflineBroadcasterSlot> offline_slot =
      std::make_shared<login_handlers::UserOfflineBroadcasterSlot>();
};

TEST_F(GhostCommand, TheListingShowsEveryoneElseFromTheActorsAddress) {
  // Carol is elsewhere; erin's server is unknown, so she is left out with a line.
  EXPECT_EQ(ghost(std::nullopt), (std::vector<std::string>{"404 Username: bob  Server: hub.example",
                                                           "404 Username: reg  Server: hub.example",
                                                           "404 Username: root  Server: hub.example",
                                                           "404 Username: dave  Server: far", "8120 "}));
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_GHOST_DEGRADED clone-server-alias-missing"});

  const auto routed = ghost(std::nullopt, true);
  ASSERT_EQ(routed.size(), 5u);
  EXPECT_EQ(routed.front(), "205 NickServ Username: bob  Server: hub.example");
  EXPECT_EQ(routed.back(), "205 NickServ Total: 4 items.");
}

TEST_F(GhostCommand, AnActorWithoutAnIpv4AddressListsNobody) {
  auto identity = session_registry::testing::identity_of("vsix", 1);
  identity.utf8_text = true;
  const auto vsix = commit_online(6, std::move(identity), std::nullopt,
                                  session_registry::testing::ipv6({0x20, 0x01, 0x0d, 0xb8}), 64000);
  GhostRequest request{.actor_session = vsix,
                       .actor_name = "vsix",
                       .actor_level = 1,
                       .arguments = std::nullopt,
                       .reply_route = protocol::NoticeSender::NickServ,
                       .utf8 = true,
                       .slot = nullptr};
  const auto frames = rt::block_on(runtime_, run_ghost_command(ghost_context(), request));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].view().substr(4), "NickServ Total: 0 items.");
  request.arguments = kill("bob", "bobpw");
  const auto denied = rt::block_on(runtime_, run_ghost_command(ghost_context(), request));
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].view().substr(4), "NickServ permission denied");
}

TEST_F(GhostCommand, KillsThatAreRefused) {
  struct Case {
    const char* name;
    GhostArguments arguments;
    bool utf8;
    std::vector<std::string> reply;
  };
  const std::vector<Case> cases = {
      {"a wrong password", kill("bob", "guess"), true, {"404 permission denied"}},
      {"an empty password", kill("bob", ""), true, {"404 permission denied"}},
      {"a user at another address, with the right password", kill("carol", "carolpw"), true,
       {"404 permission denied"}},
      {"oneself", kill("ALICE", "alicepw"), true, {"404 permission denied"}},
      {"a Console-level user", kill("root", "rootpw"), true, {"404 permission denied"}},
      {"a registered user with a wrong password", kill("reg", "bobpw"), true, {"404 permission denied"}},
      {"a remote user with a wrong password", kill("dave", "bobpw"), true, {"404 permission denied"}},
      {"nobody of that name", kill("zed", "x"), true, {"404 user zed is not online"}},
      {"a user name that does not decode", kill("\xFF", "x"), true, {}},
      {"a command in another encoding than the actor's", kill("bob", "bobpw"), false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ghost(c.arguments, false, c.utf8), c.reply) << c.name;
  }
  for (std::uint8_t n = 2; n <= 5; ++n) EXPECT_TRUE(taken(n).empty()) << "session " << int{n};
  EXPECT_TRUE(offline->announced.empty());
}

TEST_F(GhostCommand, TheRightPasswordFromTheSameAddressEndsTheGhost) {
  // Unregistered: the password it logged in with; registered: the account's; remote: the
  // credential its server reported.
  EXPECT_TRUE(ghost(kill("bob", "bobpw")).empty());
  EXPECT_EQ(taken(2), std::vector<std::string>{"killed by alice: ghosting"});
  EXPECT_TRUE(ghost(kill("REG", "regpw")).empty());
  EXPECT_EQ(taken(3), std::vector<std::string>{"killed by alice: ghosting"});
  EXPECT_TRUE(ghost(kill("dave", "davepw")).empty());
  EXPECT_EQ(offline->announced, (std::vector<std::string>{"bob", "reg", "dave"}));
  EXPECT_TRUE(taken(4).empty());
}

TEST_F(GhostCommand, AnActorThatChangedMeanwhileKillsNobody) {
  GhostRequest request{.actor_session = alice,
                       .actor_name = "alice",
                       .actor_level = 2,  // no longer what the session holds
                       .arguments = kill("bob", "bobpw"),
                       .reply_route = std::nullopt,
                       .utf8 = true,
                       .slot = nullptr};
  EXPECT_TRUE(rt::block_on(runtime_, run_ghost_command(ghost_context(), request)).empty());
  EXPECT_TRUE(taken(2).empty());
}

}  // namespace ghost_command_test
}  // namespace korvane::operator_standing

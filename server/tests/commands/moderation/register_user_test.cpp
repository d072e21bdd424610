#include "commands/moderation/register_user.hpp"

#include "moderation_test_support.hpp"

namespace korvane::moderation {
namespace register_user_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

RegisterUserMessage message_of(std::string user, std::optional<std::string> password = std::nullopt,
                               std::optional<std::string> level = std::nullopt) {
  RegisterUserMessage message{.user = user, .level = level};
  std::string raw = user;
  if (password) {
    message.password = protocol::SecretBytes(*password);
    raw += " " + *password + " x";
    if (level) raw += " " + *level;
    message.email = "x";
  }
  message.raw = protocol::SecretBytes(raw);
  return message;
}

class RegisterUser : public ModerationFixture {
 protected:
  OperatorCommandResult register_as(ModerationActor by, std::optional<RegisterUserMessage> message,
                                    bool self_registration = false) {
    return run(execute_register_user(moderation(), RegisterUserCommand{.actor = std::move(by),
                                                                        .message = std::move(message),
                                                                        .self_registration = self_registration}));
  }
};

struct RefusalCase {
  const char* name;
  std::uint8_t actor_level;
  bool channel_route;
  std::optional<RegisterUserMessage> message;
  std::string reply;
  ModerationOutcome outcome = ModerationOutcome::Refused;
};

// Every refusal leaves the store as it was: no account for the name, nothing relayed.
TEST_F(RegisterUser, RefusalsAnswerTheirTextAndStoreNothing) {
  add_account("taken", 1);
  const SessionHandle operators[] = {user("oper1", 1, 1), user("oper2", 2, 2), user("oper3", 3, 3)};
  user("online", 4, 1);
  user("raised", 5, 4);  // an unregistered session an operator raised to Elite
  const RefusalCase cases[] = {
      {"no arguments, even from a User", 1, false, std::nullopt, "wrong number of arguments"},
      {"a User's own message", 1, false, message_of("newa", "secret1"), "permission denied"},
      {"a User's >admin register typed in a channel", 1, true, message_of("online"), "#chat Server permission denied"},
      {"a level of the actor's own", 2, false, message_of("newb", "secret1", "2"), "permission denied"},
      {"a Leech", 3, false, message_of("newc", "secret1", "leech"), "permission denied"},
      {"an unknown level word", 3, false, message_of("newd", "secret1", "chief"), "Invalid user level: chief"},
      {"the password is the name", 3, false, message_of("newe", "NEWE"), "wrong number of arguments"},
      {"a password below the minimum", 3, false, message_of("newf", "ab"), "wrong number of arguments"},
      {"an invalid name", 3, false, message_of("bad!name", "secret1"), "Invalid user name: bad!name"},
      {"a reserved name", 3, false, message_of("Elite", "secret1"), "Invalid user name: Elite"},
      {"an offline user", 3, false, message_of("nobody"), "user nobody is not online"},
      {"an online user of the Moderator's rank", 2, false, message_of("raised"), "permission denied"},
      {"an existing account", 3, false, message_of("taken", "secret1"), "taken already exists",
       ModerationOutcome::AlreadyPresent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto actor_session = operators[c.actor_level - 1];
    std::optional<protocol::NoticeTarget> route;
    if (c.channel_route) route = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#chat"});
    const auto result =
        register_as(actor(actor_session, "oper" + std::to_string(c.actor_level), c.actor_level, route), c.message);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(texts(result.replies), std::vector<std::string>{c.reply});
    if (c.message && c.message->user != "taken") {
      EXPECT_FALSE(stored(c.message->user)) << c.message->user;
    }
    EXPECT_TRUE(links->relayed.empty());
  }
}

TEST_F(RegisterUser, AnAdminRegistersANameWithAPasswordAtLevelUser) {
  const auto admin = user("admin", 1, 3);
  user("watch", 2, 2);
  const auto result = register_as(actor(admin, "admin", 3), message_of("newbie", "secret1"));
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(result.replies.empty());
  const auto account = stored("newbie");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->level, 1);
  EXPECT_TRUE(password_matches("newbie", "secret1"));
  EXPECT_EQ(taken(2), std::vector<std::string>{"admin registered an account for \"newbie\" (level User)"});
  // The account goes to the links first, with its order (not through the account-sync queue),
  // then the argument text as the requester sent it.
  EXPECT_EQ(links->relayed,
            (std::vector<std::string>{"account|newbie|1|946702800", "10200|admin|newbie secret1 x|0"}));
  EXPECT_TRUE(synced.empty());
}

// The two-byte name switch is read at each registration, so a settings save reaches it at once.
TEST_F(RegisterUser, TheTwoByteNameSwitchIsReadAtEachRegistration) {
  const auto admin = user("admin", 1, 3);
  auto extended = std::make_shared<bool>(false);
  auto context = moderation();
  context.user_name_mode = [extended] {
    return *extended ? accounts::UserNameMode::Extended : accounts::UserNameMode::Ascii;
  };
  const std::string name = "\xE3\x81\x82\xE3\x81\x84";  // two hiragana letters
  const auto register_name = [&] {
    return run(execute_register_user(
        context, RegisterUserCommand{.actor = actor(admin, "admin", 3), .message = message_of(name, "secret1")}));
  };
  EXPECT_EQ(register_name().outcome, ModerationOutcome::Refused);
  EXPECT_FALSE(stored(name));
  *extended = true;
  EXPECT_EQ(register_name().outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(stored(name));
}

TEST_F(RegisterUser, AnOnlineUserIsRegisteredFromItsLiveSession) {
  const auto admin = user("admin", 1, 3);
  const auto carol = user("carol", 2, 1);
  const auto result = register_as(actor(admin, "admin", 3), message_of("carol"));
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  ASSERT_TRUE(stored("carol"));
  EXPECT_TRUE(password_matches("carol", "secret-carol"));
  EXPECT_TRUE(registry->snapshot_session(carol).value()->identity.user_id.has_value());
  // Registered once, the same command finds the account.
  const auto again = register_as(actor(admin, "admin", 3), message_of("carol"));
  EXPECT_EQ(again.outcome, ModerationOutcome::AlreadyPresent);
  EXPECT_EQ(texts(again.replies), std::vector<std::string>{"User carol (User) is already registered."});
}

TEST_F(RegisterUser, SelfRegistrationKeepsAtMostUserAndConfirmsThroughTheService) {
  const auto dave = user("dave", 1, 2);  // raised to Moderator in memory
  const auto route = protocol::NoticeTarget(protocol::NoticeSender::NickServ);
  const auto result = register_as(actor(dave, "dave", 2, route), message_of("dave"), true);
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_EQ(texts(result.replies),
            std::vector<std::string>{"NickServ dave registered an account for \"dave\" (level User)"});
  const auto account = stored("dave");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->level, 1);
  ASSERT_EQ(links->relayed.size(), 2u);
  EXPECT_TRUE(links->relayed[0].starts_with("account|dave|1|"));
  EXPECT_EQ(links->relayed[1], "10200|dave|dave|0");
  // The service registers only the actor's own name.
  user("erin", 2, 1);
  const auto other = register_as(actor(dave, "dave", 2, route), message_of("erin"), true);
  EXPECT_EQ(other.outcome, ModerationOutcome::Refused);
  EXPECT_FALSE(stored("erin"));
}

TEST_F(RegisterUser, TheConsoleRegistersAPasswordWithABlankExactlyAndQuotesItForTheLinks) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  const auto result =
      register_as(ModerationActor{.level = kLevelConsole, .name = "Console", .utf8 = true},
                  admin_registration_message("frank", "a b 4", 1));
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(password_matches("frank", "a b 4"));
  EXPECT_EQ(links->relayed, (std::vector<std::string>{"account|frank|1|946702800",
                                                      "10200|Console|frank \"a b 4\" nomail 1|0"}));
}

TEST_F(RegisterUser, AFieldWithADoubleQuoteIsStoredAndItsAccountSentButNotTheCommand) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  const auto result =
      register_as(ModerationActor{.level = kLevelConsole, .name = "Console", .utf8 = true},
                  admin_registration_message("gina", "say\"cheese", 1));
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(password_matches("gina", "say\"cheese"));
  EXPECT_EQ(links->relayed, std::vector<std::string>{"account|gina|1|946702800"});
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_ADMIN_REGISTER_DEGRADED link-argument-quote"});
}

TEST_F(RegisterUser, AnActorWhoseLevelChangedMeanwhileStoresNothing) {
  const auto admin = user("admin", 1, 3);
  // The command was made at Elite; the session is Admin now.
  const auto result = register_as(actor(admin, "admin", 4), message_of("henry", "secret1"));
  EXPECT_EQ(result.outcome, ModerationOutcome::Failed);
  EXPECT_FALSE(stored("henry"));
}

}  // namespace register_user_test
}  // namespace korvane::moderation

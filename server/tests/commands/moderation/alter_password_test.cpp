#include "commands/moderation/alter_password.hpp"

#include <functional>

#include "moderation_test_support.hpp"

namespace korvane::moderation {
namespace alter_password_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

// The account service's store, or a refusal for every write when `refuse` is set.
class SwitchableStore : public OperatorPasswordStore {
 public:
  explicit SwitchableStore(std::shared_ptr<OperatorPasswordStore> real) : real_(std::move(real)) {}
  rt::Awaitable<bool> store_password(accounts::AccountId account, protocol::SecretBytes password, std::string actor,
                                     handler_slot::HandlerSlotScope* scope) override {
    ++calls;
    if (while_storing) while_storing();
    if (refuse) co_return false;
    auto storing = real_->store_password(account, std::move(password), std::move(actor), scope);
    co_return co_await std::move(storing);
  }
  bool refuse = false;
  int calls = 0;
  std::function<void()> while_storing;

 private:
  std::shared_ptr<OperatorPasswordStore> real_;
};

class AlterPassword : public ModerationFixture {
 protected:
  OperatorCommandResult change(const SessionHandle& by, std::string name, std::uint8_t level,
                               std::optional<std::pair<std::string, std::string>> arguments) {
    AlterPasswordCommand command{.actor = actor(by, std::move(name), level)};
    if (arguments) {
      command.arguments = AlterPasswordArguments{
          .target = arguments->first,
          .password = protocol::SecretBytes(arguments->second),
          .payload = protocol::SecretBytes(arguments->first + " " + arguments->second)};
    }
    return run(alter_user_password(moderation(), store, std::move(command)));
  }

  std::shared_ptr<SwitchableStore> store =
      std::make_shared<SwitchableStore>(account_service_password_store(*accounts_));
};

struct Case {
  const char* name;
  std::uint8_t actor_level;
  std::optional<std::pair<std::string, std::string>> arguments;
  std::string reply;  // empty: none
  ModerationOutcome outcome;
};

TEST_F(AlterPassword, ChecksTheActorTheTargetAndThePassword) {
  const auto offline_admin = add_account("peer3", 3);
  (void)offline_admin;
  add_account("plainuser", 1);
  add_account("eliteacct", 4);
  add_remote("remoteelite", 4);
  links->protected_names = {"Linked"};
  const SessionHandle operators[] = {user("oper1", 1, 2), user("oper2", 2, 3), user("oper3", 3, 4),
                                     user("oper4", 4, 5)};
  const auto operator_of = [&](std::uint8_t level) { return operators[level - 2]; };
  const std::string longest(kMaxOperatorPasswordBytes, 'p');
  const Case cases[] = {
      {"a Moderator", 2, std::pair{"plainuser", "newpass"}, "permission denied", ModerationOutcome::Refused},
      {"no arguments", 3, std::nullopt, "Invalid arguments", ModerationOutcome::Refused},
      {"a name the links protect, in other letters", 4, std::pair{"LINKED", "newpass"}, "permission denied",
       ModerationOutcome::Refused},
      {"nobody of that name", 3, std::pair{"nobody", "newpass"}, "user nobody is not online",
       ModerationOutcome::Refused},
      {"an Admin's account by an Admin", 3, std::pair{"peer3", "newpass"},
       "alter password failed: permission denied", ModerationOutcome::Refused},
      {"a remote Elite by an Admin", 3, std::pair{"remoteelite", "newpass"},
       "alter password failed: permission denied", ModerationOutcome::Refused},
      {"a remote Elite by an Elite", 4, std::pair{"remoteelite", "newpass"},
       "alter password failed: permission denied", ModerationOutcome::Refused},
      {"1025 bytes", 3, std::pair{"plainuser", longest + "p"}, "Invalid arguments", ModerationOutcome::Refused},
      {"a tab", 3, std::pair{"plainuser", "new\tpass"}, "Invalid arguments", ModerationOutcome::Refused},
      {"a DEL", 3, std::pair{"plainuser", "new\x7Fpass"}, "Invalid arguments", ModerationOutcome::Refused},
      {"1024 bytes", 3, std::pair{"plainuser", longest}, "", ModerationOutcome::Applied},
      {"an offline Elite by an Admin", 3, std::pair{"eliteacct", "newpass"},
       "alter password failed: permission denied", ModerationOutcome::Refused},
      {"an offline Elite by the Console level", 5, std::pair{"eliteacct", "fromconsole"}, "",
       ModerationOutcome::Applied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = change(operator_of(c.actor_level), "oper" + std::to_string(c.actor_level - 1),
                               c.actor_level, c.arguments);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(texts(result.replies), c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reply});
  }
  EXPECT_TRUE(password_matches("plainuser", longest));
  EXPECT_TRUE(password_matches("peer3", "pw"));
  EXPECT_TRUE(password_matches("eliteacct", "fromconsole"));
}

TEST_F(AlterPassword, AnOnlineRegisteredUserTakesThePasswordOnceStored) {
  const auto admin = user("admin", 1, 3);
  const auto id = add_account("bob", 1);
  const auto bob = user("bob", 2, 1, id);
  user("watch", 3, 2);
  const auto result = change(admin, "admin", 3, std::pair{"bob", "fresh1"});
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(password_matches("bob", "fresh1"));
  EXPECT_EQ(live_password(bob), "fresh1");
  EXPECT_EQ(taken(3), std::vector<std::string>{"admin changed bob's password: $3"});
  EXPECT_EQ(links->relayed, std::vector<std::string>{"753|admin|bob fresh1"});
  EXPECT_EQ(synced, std::vector<std::string>{"bob"});
}

// The target's session ends while its password is stored: the stored password stands, and the
// change is told and handed to the links as for a user who is not online.
TEST_F(AlterPassword, ATargetWhoLogsOutMeanwhileStillTakesThePassword) {
  const auto admin = user("admin", 1, 3);
  const auto id = add_account("dora", 1);
  const auto dora = user("dora", 2, 1, id);
  user("watch", 3, 2);
  store->while_storing = [&] { ASSERT_TRUE(registry->unregister_session(dora, false)); };
  const auto result = change(admin, "admin", 3, std::pair{"dora", "fresh1"});
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(password_matches("dora", "fresh1"));
  EXPECT_EQ(taken(3), std::vector<std::string>{"admin changed dora's password: $3"});
  EXPECT_EQ(links->relayed, std::vector<std::string>{"753|admin|dora fresh1"});
}

TEST_F(AlterPassword, AStoreRefusalKeepsTheOldCredentialEverywhere) {
  const auto admin = user("admin", 1, 3);
  const auto id = add_account("carl", 1, "oldpass");
  const auto carl = user("carl", 2, 1, id);
  store->refuse = true;
  const auto result = change(admin, "admin", 3, std::pair{"carl", "fresh1"});
  EXPECT_EQ(result.outcome, ModerationOutcome::Failed);
  EXPECT_TRUE(password_matches("carl", "oldpass"));
  EXPECT_EQ(live_password(carl), "secret-carl");
  EXPECT_TRUE(links->relayed.empty());
}

TEST_F(AlterPassword, AnUnregisteredUsersPasswordLivesOnlyInItsSession) {
  const auto admin = user("admin", 1, 3);
  const auto dora = user("dora", 2, 1);
  const auto result = change(admin, "admin", 3, std::pair{"dora", "fresh1"});
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_EQ(live_password(dora), "fresh1");
  EXPECT_EQ(store->calls, 0);
}

}  // namespace alter_password_test
}  // namespace korvane::moderation

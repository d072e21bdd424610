#include "commands/login/handlers/own_password_change.hpp"

#include "login_handlers_test_support.hpp"

namespace korvane::login_handlers {
namespace own_password_change_test {

using testing::LoginHandlerFixture;
using testing::Terminal;

class ScriptedStore : public AccountPasswordStore {
 public:
  rt::Awaitable<PasswordStoreAnswer> store_account_password(session_registry::AccountId,
                                                            protocol::SecretBytes password) override {
    stored.emplace_back(password.expose().view());
    co_return answer;
  }
  PasswordStoreAnswer answer = PasswordStoreAnswer::Stored;
  std::vector<std::string> stored;
};

class OwnPasswordChange : public LoginHandlerFixture {
 protected:
  PasswordChangeCommand command(const session_registry::SessionHandle& session, std::string password,
                                std::optional<protocol::NoticeTarget> route = std::nullopt) {
    return PasswordChangeCommand{.notice_route = std::move(route),
                                 .new_password = protocol::SecretBytes(password),
                                 .payload = protocol::SecretBytes(password),
                                 .session = session,
                                 .utf8 = true};
  }

  OwnPasswordOutcome change(const PasswordChangeCommand& given) {
    const auto ctx = context();
    return run(change_own_password(ctx, services, given));
  }

  std::string credential(const session_registry::SessionHandle& session) {
    return std::string(registry->session_identity_with_password(session).value().value().login_password.expose().view());
  }

  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  std::vector<std::string> announced;
  PasswordChangeServices services{.store = store,
                                  .account_changes = [this](std::string name) { announced.push_back(std::move(name)); },
                                  .minimum_length = open_nap_settings::new_shared_count(false, 0),
                                  .deny_list = nullptr};
};

TEST_F(OwnPasswordChange, ThePolicyRefusesWhatCannotBeAPassword) {
  struct Case {
    std::string password;
    std::uint64_t minimum;
    bool accepted;
    bool utf8 = true;
  };
  const std::string cp932_a = "\x82\xA0";  // one double-byte character
  const std::vector<Case> table{
      {std::string(1024, 'a'), 0, true},
      {std::string(1025, 'a'), 0, false},
      {"tab\there", 0, false},
      {"del\x7F", 0, false},
      {"with space", 0, true},
      {"ALICE", 0, false},   // the user name in other letters
      {"alice1", 0, true},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8, true},  // eight characters
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8, false},
      // Characters, not bytes, in the session's encoding: six CP932 characters are 12 bytes.
      {cp932_a + cp932_a + cp932_a + cp932_a + cp932_a + cp932_a, 6, true, false},
      {cp932_a + cp932_a + cp932_a + cp932_a + cp932_a, 6, false, false},
      {"\x82", 0, false, false},  // does not decode
      {"Alice", 0, false, false},
  };
  for (const auto& row : table) {
    const PasswordChangeServices with_minimum{.store = nullptr,
                                              .account_changes = {},
                                              .minimum_length = open_nap_settings::new_shared_count(true, row.minimum),
                                              .deny_list = nullptr};
    EXPECT_EQ(own_password_acceptable(with_minimum, row.password, "alice", row.utf8), row.accepted)
        << row.password.substr(0, 16) << " (" << row.password.size() << " bytes)";
  }
}

TEST_F(OwnPasswordChange, TheStoreIsAskedFirstAndTheSessionsFollowOnlyWhenItStored) {
  const auto first = online("alice", 1, {.password = "old-one"});
  const auto second = online("alice", 2, {.password = "old-one"});
  struct Case {
    PasswordStoreAnswer answer;
    std::string outcome;  // "unchanged", "rejected", "changed"
    std::string credential;
    std::vector<std::string> lines;
  };
  const std::vector<Case> table{
      {PasswordStoreAnswer::Refused, "rejected", "old-one", {}},
      {PasswordStoreAnswer::AccountState, "unchanged", "old-one", {"KORVANE_PASSWORD_CHANGE_DEGRADED account-state"}},
      {PasswordStoreAnswer::Infrastructure, "unchanged", "old-one", {"KORVANE_PASSWORD_CHANGE_DEGRADED infrastructure"}},
      {PasswordStoreAnswer::StoredWithChangeEvent, "changed", "new-one", {}},
  };
  for (const auto& row : table) {
    lines.clear();
    store->answer = row.answer;
    const auto outcome = change(command(first, "new-one"));
    const std::string seen = std::holds_alternative<PasswordChanged>(outcome)    ? "changed"
                             : std::holds_alternative<PasswordRejected>(outcome) ? "rejected"
                                                                                 : "unchanged";
    EXPECT_EQ(seen, row.outcome);
    EXPECT_EQ(credential(first), row.credential);
    EXPECT_EQ(credential(second), row.credential);
    EXPECT_EQ(written(), row.lines);
  }
  EXPECT_EQ(announced, std::vector<std::string>{"alice"});
  // The current password again: no store call and no reply.
  const auto asked = store->stored.size();
  EXPECT_TRUE(std::holds_alternative<PasswordUnchanged>(change(command(first, "new-one"))));
  EXPECT_EQ(store->stored.size(), asked);
}

// The login commits an account's session without its password: the store alone takes the change.
TEST_F(OwnPasswordChange, AnAccountsSessionWithoutAKeptPasswordStoresTheChange) {
  const auto session = online("alice", 1, {.keeps_password = false});
  EXPECT_TRUE(std::holds_alternative<PasswordChanged>(change(command(session, "new-one"))));
  EXPECT_EQ(store->stored, std::vector<std::string>{"new-one"});
  EXPECT_TRUE(written().empty());
}

TEST_F(OwnPasswordChange, AnUnregisteredPasswordLivesInTheRegistryOnly) {
  const auto guest = online("guest", 1, {.registered = false, .password = "old-one"});
  EXPECT_TRUE(std::holds_alternative<PasswordChanged>(change(command(guest, "new-one"))));
  EXPECT_EQ(credential(guest), "new-one");
  EXPECT_TRUE(std::holds_alternative<PasswordUnchanged>(change(command(guest, "new-one"))));
  EXPECT_TRUE(store->stored.empty());
}

TEST_F(OwnPasswordChange, TheReplyFollowsTheErrorModeUnlessAServiceAsked) {
  const auto shown = online("alice", 1);
  const auto hidden = online("bob", 2, {.hidden = session_registry::category::kError});
  const auto ctx = context();
  struct Case {
    std::string name;
    session_registry::SessionHandle session;
    std::string password;
    std::optional<protocol::NoticeTarget> route;
    std::vector<std::string> reply;
  };
  const std::vector<Case> table{
      {"rejected, ERROR shown", shown, "ALICE", std::nullopt, {"Invalid arguments"}},
      {"rejected, ERROR hidden", hidden, "BOB", std::nullopt, {}},
      {"changed, ERROR shown", shown, "fresh-1", std::nullopt, {"password changed"}},
      {"changed, ERROR hidden", hidden, "fresh-1", std::nullopt, {}},
      {"changed through NickServ, ERROR hidden", hidden, "fresh-2", protocol::NoticeSender::NickServ,
       {"NickServ password changed"}},
  };
  for (const auto& row : table) {
    const auto given = command(row.session, row.password, row.route);
    const auto outcome = change(given);
    std::vector<std::string> reply;
    for (const auto& frame : own_password_change_reply(ctx, outcome, given)) reply.emplace_back(frame.view().substr(4));
    EXPECT_EQ(reply, row.reply) << row.name;
  }
}

TEST_F(OwnPasswordChange, AChangeIsHandedToTheLinksAfterTheReply) {
  link_up();
  broadcaster->answer = std::unexpected(privileged_link_broadcast::LinkBroadcastError::PayloadTooLarge);
  const auto session = online("alice", 1);
  const auto given = command(session, "fresh-1");
  const auto ctx = context();
  std::vector<std::string> sent;
  run(answer_own_password_change(ctx, change(given), given, [&](std::vector<protocol::Bytes> frames) {
    EXPECT_TRUE(broadcaster->seen().empty());  // the reply goes first
    for (const auto& frame : frames) sent.emplace_back(frame.view().substr(4));
  }));
  EXPECT_EQ(sent, std::vector<std::string>{"password changed"});
  EXPECT_EQ(broadcaster->seen(), std::vector<std::string>{"password 701 alice fresh-1 utf8"});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_PASSWORD_CHANGE_LINK_DEGRADED error=PayloadTooLarge"});
}

}  // namespace own_password_change_test
}  // namespace korvane::login_handlers

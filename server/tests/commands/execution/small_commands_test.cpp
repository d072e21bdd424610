// The nickname check, the password check, the own password change, the invalid-arguments and
// invalid-speed replies and the already-logged-in sighting, each through the dispatch.

#include <gtest/gtest.h>

#include "execution_test_support.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "settings/control/live_cells.hpp"

namespace korvane::command_execution::testing {
namespace small_command_tests {

using open_nap_session::PasswordCheckAnswer;
using open_nap_session::PasswordCheckAnswerKind;
using open_nap_session::SessionExitReason;

constexpr std::string_view kRefusal = "0 Invalid user name or password";

class SmallCommandTest : public ExecutionFixture {
 protected:
  // The type of the frame kind 1 answers for the nickname bytes; 0 when it ended the session.
  int nickname_answer(std::string_view nickname) {
    auto command = command_of(SessionCommandKind::NicknameCheck);
    command.payload = protocol::Bytes::copy_of(nickname);
    auto answer = answer_of<std::variant<protocol::Bytes, SessionExitReason>>(std::move(command));
    if (!answer || !std::holds_alternative<protocol::Bytes>(*answer)) return 0;
    const auto text = frame_text(std::get<protocol::Bytes>(*answer));
    EXPECT_EQ(text.back(), ' ') << "the answer has an empty payload";
    return std::stoi(text);
  }

  // Kind 2 before login: the answer's kind and its frames.
  std::pair<PasswordCheckAnswerKind, std::vector<std::string>> password_answer(std::string_view name,
                                                                               std::string_view password) {
    auto command = command_of(SessionCommandKind::PasswordCheck);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of(name)}, 0, false};
    command.secret = protocol::SecretBytes(password);
    auto answer = answer_of<std::variant<PasswordCheckAnswer, SessionExitReason>>(std::move(command));
    if (!answer || !std::holds_alternative<PasswordCheckAnswer>(*answer)) {
      ADD_FAILURE() << "no password-check answer";
      return {};
    }
    auto& checked = std::get<PasswordCheckAnswer>(*answer);
    return {checked.kind, frame_texts(checked.frames)};
  }

  void set_console_name(std::string_view name) {
    open_nap_settings::set_console_username_cell(*runtime_context.cells.console_username, name);
  }
};

TEST_F(SmallCommandTest, NicknameCheckAnswersFreeTakenOrInvalid) {
  set_console_name("Hubkeeper");
  add_account("carol", "carolpass");
  (void)online("dave", 1);
  const struct {
    std::string nickname;
    int type;
  } cases[] = {
      {"erin", 8},                // free
      {"carol", 9},               // registered, its owner offline
      {"DAVE", 9},                // online without an account
      {std::string(50, 'x'), 8},  // the longest name
      {std::string(51, 'x'), 10}, // one byte too long
      {"", 10},
      {"hubKEEPER", 10},          // the console user in other letter case
      {"NickServ", 10},           // a service nickname
      {"bad name", 10},           // not a user name
      {"\x82", 10},               // not CP932
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.nickname));
    EXPECT_EQ(nickname_answer(c.nickname), c.type);
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(SmallCommandTest, NicknameCheckWithoutTheAccountsAnswersTakenAndSaysWhy) {
  runtime_context.login_auth = nullptr;
  rebuild();
  EXPECT_EQ(nickname_answer("erin"), 9);
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "KORVANE_NICKNAME_CHECK_DEGRADED account=login password verifier is unavailable"}));
}

TEST_F(SmallCommandTest, PasswordCheckBeforeLogin) {
  set_console_name("Hubkeeper");
  add_account("carol", "carolpass");
  add_account("dave", "davepass");
  (void)online("dave", 1);
  using enum PasswordCheckAnswerKind;
  const struct {
    std::string_view name;
    std::string_view password;
    PasswordCheckAnswerKind kind;
    std::string frame;
  } cases[] = {
      {"carol", "carolpass", Reply, "12 "},
      {"CAROL", "carolpass", Reply, "12 "},
      {"carol", "wrong", ReplyThenWrongPassword, std::string(kRefusal)},
      {"nobody", "anything", ReplyThenWrongPassword, std::string(kRefusal)},  // no account
      // Online: refused without looking at the password, and the connection stays; the
      // already-logged-in notice is only for an asker that is logged in itself.
      {"DAVE", "davepass", Reply, std::string(kRefusal)},
      {"dave", "wrong", Reply, std::string(kRefusal)},
      {"hubkeeper", "x", Reply, std::string(kRefusal)},     // reserved
      {"bad name", "x", Reply, std::string(kRefusal)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.password));
    const auto [kind, frames] = password_answer(c.name, c.password);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(frames, std::vector<std::string>{c.frame});
  }
  EXPECT_TRUE(written().empty());
}

TEST_F(SmallCommandTest, PasswordCheckAfterLoginOrWithoutTheAccounts) {
  auto command = command_of(SessionCommandKind::PasswordCheck);
  command.logged_in = true;
  auto answer = answer_of<std::variant<PasswordCheckAnswer, SessionExitReason>>(std::move(command));
  ASSERT_TRUE(answer.has_value());
  const auto& online_answer = std::get<PasswordCheckAnswer>(*answer);
  EXPECT_EQ(online_answer.kind, PasswordCheckAnswerKind::OnlineReply);
  EXPECT_EQ(frame_texts(online_answer.frames), std::vector<std::string>{"404 Already logged in"});

  runtime_context.login_auth = nullptr;
  rebuild();
  const auto [kind, frames] = password_answer("carol", "carolpass");
  EXPECT_EQ(kind, PasswordCheckAnswerKind::Silent);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "KORVANE_PASSWORD_CHECK_DEGRADED account=login password verifier is unavailable"}));
}

class OwnPasswordChangeTest : public SmallCommandTest {
 protected:
  std::optional<std::vector<std::string>> change(std::optional<session_registry::SessionHandle> handle,
                                                 std::string_view password) {
    auto command = command_of(SessionCommandKind::ChangePassword, handle);
    command.secret = protocol::SecretBytes(password);
    command.secret_payload = protocol::SecretBytes(password);
    return frames_of(std::move(command));
  }

  login::PasswordVerdict verdict(std::string name, std::string_view password) {
    auto verified = rt::block_on(runtime, login_auth::verify_account_password(*runtime_context.login_auth, nullptr,
                                                                              std::move(name),
                                                                              protocol::SecretBytes(password)));
    EXPECT_TRUE(verified.has_value());
    return verified.value_or(login::PasswordVerdict::NoAccount);
  }
};

TEST_F(OwnPasswordChangeTest, ARegisteredUserStoresTheNewPassword) {
  const auto id = add_account("carol", "oldsecret");
  const auto handle = online("carol", 1, SessionOptions{.account = id});
  EXPECT_EQ(change(handle, "newsecret"), std::vector<std::string>{"404 password changed"});
  EXPECT_EQ(verdict("carol", "newsecret"), login::PasswordVerdict::Match);
  EXPECT_EQ(verdict("carol", "oldsecret"), login::PasswordVerdict::Mismatch);

  // Refused by the policy: nothing stored, the invalid-arguments notice.
  EXPECT_EQ(change(handle, "ab"), std::vector<std::string>{"404 " + runtime_context.canned->share_invalid_arguments_text});
  EXPECT_EQ(verdict("carol", "newsecret"), login::PasswordVerdict::Match);
  EXPECT_TRUE(written().empty());
}

TEST_F(OwnPasswordChangeTest, AnUnregisteredUserOrAGoneSession) {
  const auto handle = online("erin", 1);
  EXPECT_EQ(change(handle, "newsecret"), std::vector<std::string>{"404 password changed"});
  const auto current = registry->session_identity_with_password(handle);
  ASSERT_TRUE(current.has_value() && current->has_value());
  EXPECT_EQ((*current)->login_password, protocol::SecretBytes(std::string_view("newsecret")));
  // A session that hides ERROR replies still changes, silently.
  const auto quiet = online("frank", 2, SessionOptions{.hides_error = true});
  EXPECT_EQ(change(quiet, "newsecret"), std::vector<std::string>{});
  // Without a handle, or after the session went: an empty answer, nothing changed.
  EXPECT_EQ(change(std::nullopt, "newsecret"), std::vector<std::string>{});
  ASSERT_TRUE(registry->unregister_session(handle, false).has_value());
  EXPECT_EQ(change(handle, "another"), std::vector<std::string>{});
}

TEST_F(SmallCommandTest, InvalidArgumentsAndInvalidSpeedReplies) {
  const auto cp932 = online("alice", 1);
  const auto utf8 = online("bob", 2, SessionOptions{.utf8 = true});
  const auto quiet = online("carol", 3, SessionOptions{.hides_error = true});
  const std::string invalid = "404 " + runtime_context.canned->share_invalid_arguments_text;
  const std::string speed = frame_text(runtime_context.canned->set_speed_invalid_speed);

  auto malformed = [&](session_registry::SessionHandle handle, bool utf8_mode) {
    auto command = command_of(SessionCommandKind::InvalidArguments, handle);
    command.utf8 = utf8_mode;
    return frames_of(std::move(command));
  };
  EXPECT_EQ(malformed(cp932, false), std::vector<std::string>{invalid});
  EXPECT_EQ(malformed(utf8, true), std::vector<std::string>{invalid});
  EXPECT_EQ(malformed(quiet, false), std::vector<std::string>{});
  EXPECT_EQ(frames_of(command_of(SessionCommandKind::InvalidLinkSpeed, quiet)), std::vector<std::string>{speed});
}

TEST_F(SmallCommandTest, ALoginOnALoggedInSessionIsAnsweredAndItsAddressRecorded) {
  auto sighting = [&](bool utf8) {
    auto command = command_of(SessionCommandKind::RepeatedLogin);
    command.utf8 = utf8;
    return frames_of(std::move(command));
  };
  const std::vector<std::string> notice{"0 Already logged in"};
  EXPECT_EQ(sighting(false), notice);
  EXPECT_EQ(sighting(true), notice);
  auto& window = *context->handlers.reconnect_window;
  EXPECT_TRUE(window.contains(accounts::LoginAddress::v4({192, 0, 2, 7}), std::chrono::steady_clock::now()));

  // With the window switched off the answer is the same and nothing is recorded.
  (void)runtime_context.cells.login_rate->with([](auto& limits) { limits.reconnect_cooldown_enabled = false; });
  rebuild();
  EXPECT_EQ(sighting(false), notice);
  EXPECT_TRUE(context->handlers.reconnect_window->snapshot(std::chrono::steady_clock::now()).empty());
}

}  // namespace small_command_tests
}  // namespace korvane::command_execution::testing

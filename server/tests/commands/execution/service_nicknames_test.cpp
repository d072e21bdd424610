// The service nicknames: which targets name a service, the verbs of each (known, unknown, wrong
// arguments, level), the verb tables and a verb against the message it stands for, the password
// typed twice, NickServ "register" registering the user's own name, and MsgServ's extension
// messages through the dispatch (kind 75).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "commands/execution/service_nicknames/service_verb_tables.hpp"
#include "commands/execution/translated_message.hpp"
#include "execution_test_support.hpp"
#include "storage/offline_messages/offline_message_store.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::command_execution::testing {
namespace service_nickname_tests {

TEST(ServiceNicknameClassification, OnlyTheWholeNameInAnyAsciiCaseIsAService) {
  struct Case {
    std::string_view target;
    std::optional<ServiceNick> service;
  };
  const Case cases[] = {
      {"NickServ", ServiceNick::NickServ}, {"NICKSERV", ServiceNick::NickServ}, {"nickserv", ServiceNick::NickServ},
      {"msgserv", ServiceNick::MsgServ},   {"OperServ", ServiceNick::OperServ}, {"chanSERV", ServiceNick::ChanServ},
      {"NickServ ", std::nullopt},         {"NickServ2", std::nullopt},         {"Nick Serv", std::nullopt},
      {"", std::nullopt},                  {"alice", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_service_nickname(c.target), c.service) << c.target;
}

class ServiceNicknameTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    // MsgServ keeps its messages in the fixture's database.
    runtime_context.database = db();
    rebuild();
    with_offline_lines();
  }

  // The offline-message services write their lines where the fixture collects them.
  void with_offline_lines(std::optional<offline_messages::OfflineMessageLimits> limits = std::nullopt) {
    auto made = std::make_shared<ExecutionContext>(*context);
    auto offline = std::make_shared<offline_messages::OfflineMessageServices>(*made->offline_messages);
    offline->write_line = made->write_line;
    if (limits) offline->limits = *limits;
    made->offline_messages = std::move(offline);
    context = std::move(made);
  }

  void allow_self_registration() {
    auto settings = runtime_context.settings
                        ? std::make_shared<open_nap_settings::OpenNapSettings>(*runtime_context.settings)
                        : std::make_shared<open_nap_settings::OpenNapSettings>();
    settings->allow_register = true;
    runtime_context.settings = std::move(settings);
    rebuild();
    with_offline_lines();
  }

  // A private message to the service, as the private-message command hands it over.
  std::optional<std::vector<std::string>> tell(const session_registry::SessionHandle& handle, std::string_view service,
                                               std::string_view text, bool utf8 = false) {
    auto command = command_of(SessionCommandKind::PrivateMessage, handle);
    command.utf8 = utf8;
    command.payload = protocol::Bytes::from_string(text.empty() ? std::string(service)
                                                                : std::string(service) + " " + std::string(text));
    command.request = open_nap_session::CommandRequest{
        {protocol::Bytes::from_string(std::string(service)), protocol::Bytes::from_string(std::string(text))}, 0, false};
    const auto target = classify_service_nickname(service);
    EXPECT_TRUE(target.has_value());
    auto answer =
        rt::block_on(runtime, dispatch_text_command(frame(), std::move(command), target.value_or(ServiceNick::NickServ)));
    if (!answer) return std::nullopt;
    return frame_texts(*answer);
  }

  std::vector<std::string> notices(std::string_view service, std::vector<std::string> texts) {
    for (auto& text : texts) text = "205 " + std::string(service) + " " + text;
    return texts;
  }

  login::PasswordVerdict verdict(std::string name, std::string_view password) {
    auto verified = rt::block_on(runtime, login_auth::verify_account_password(*runtime_context.login_auth, nullptr,
                                                                              std::move(name),
                                                                              protocol::SecretBytes(password)));
    EXPECT_TRUE(verified.has_value());
    return verified.value_or(login::PasswordVerdict::NoAccount);
  }

  session_registry::CommittedIdentity identity(const session_registry::SessionHandle& handle) {
    return registry->snapshot_session(handle).value().value().identity;
  }
};

TEST_F(ServiceNicknameTest, VerbsKnownUnknownAndWithWrongArguments) {
  const auto alice = online("alice", 1);
  struct Case {
    std::string_view service;
    std::string_view text;
    std::size_t count;      // frames expected
    std::string first;      // the first of them, when any
  };
  const Case cases[] = {
      {"NickServ", "", 8, "205 NickServ List of NickServ commands:"},
      {"nickserv", "HELP", 8, "205 NickServ List of NickServ commands:"},
      {"NickServ", "\x81", 8, "205 NickServ List of NickServ commands:"},  // not CP932: no verb
      {"NickServ", "Frobnicate now", 1, "205 NickServ Invalid command [frobnicate]"},
      {"NickServ", "um +ERROR", 0, ""},  // the mode is changed; 10203 answers nothing
      {"NickServ", "ghost bob pw", 1, "205 NickServ user bob is not online"},
      {"NickServ", "pass", 0, ""},
      {"NickServ", "register", 0, ""},
      {"OperServ", "help", 29, "205 OperServ List of OperServ commands:"},
      {"OperServ", "KICK #c bob", 0, ""},  // the channel kick, with no channels here
      {"ChanServ", "", 24, "205 ChanServ List of ChanServ commands:"},
      {"ChanServ", "point #c bob 5", 0, ""},  // the point transfer, with points off
      {"MsgServ", "help", 11, "205 MsgServ List of MsgServ commands:"},
      {"MsgServ", "Bogus", 1, "205 MsgServ Invalid command [bogus]"},
      {"MsgServ", "write bob", 1, "205 MsgServ wrong number of arguments"},
      {"MsgServ", "delete a b c", 1, "205 MsgServ wrong number of arguments"},
      {"MsgServ", "pass", 1, "205 MsgServ wrong number of arguments"},
      {"MsgServ", "read", 0, ""},
      {"MsgServ", "ReadNew", 0, ""},  // a verb in any case
      {"MsgServ", "readnew2x", 1, "205 MsgServ Invalid command [readnew2x]"},
      {"MsgServ", "write bob see  you", 1, "205 MsgServ Message stored."},
      {"MsgServ", "clear", 1, "205 MsgServ Deleted every message."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + std::string(c.text));
    const auto answer = tell(alice, c.service, c.text);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), c.count) << ::testing::PrintToString(*answer);
    if (c.count > 0) {
      EXPECT_EQ(answer->front(), c.first);
    }
  }
  auto stored = msgserv_store::list_offline_messages(*runtime_context.database, "bob", false, 10);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().sender, "alice");
  EXPECT_EQ(stored->front().body, "see  you");
  EXPECT_TRUE(written().empty()) << ::testing::PrintToString(written());
}

TEST_F(ServiceNicknameTest, MsgServSwitchedOffAnswersOfflineToEveryVerbButNotToItsMessages) {
  const auto alice = online("alice", 1);
  runtime_context.cells.msgserv_enabled->store(false);
  for (const std::string_view text : {"", "help", "read", "write bob hi", "bogus"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tell(alice, "MsgServ", text), notices("MsgServ", {"Offline!"}));
  }
  auto command = command_of(SessionCommandKind::OfflineMessages, alice);
  command.message_type = 10502;
  command.payload = protocol::Bytes::from_string("bob hi");
  EXPECT_EQ(frames_of(std::move(command)), notices("MsgServ", {"Message stored."}));
}

TEST_F(ServiceNicknameTest, APasswordIsTakenOnlyWhenTypedTwiceInARow) {
  const auto alice = online("alice", 1);
  const std::vector<std::string> prompt = notices("NickServ", {"Please type \"register <pass>\" once more to confirm."});
  const std::vector<std::string> mismatch = notices("NickServ", {"That does not match the password you typed before."});
  const std::vector<std::string> accepted = notices("NickServ", {"Password confirmed.", "password changed"});
  struct Step {
    std::string_view text;
    std::vector<std::string> answer;
  };
  const Step steps[] = {
      {"pass", {}},             // no password: nothing answered, nothing pending
      {"pass first1", prompt},  {"pass first1", accepted},  // typed twice: changed
      {"pass second2", prompt}, {"pass other3", mismatch},  // nothing stays pending after a mismatch
      {"pass other3", prompt},  // one pending password serves both verbs: a User without
      {"register other3", notices("NickServ", {"Password confirmed.", "permission denied"})},  // self-registration
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    EXPECT_EQ(tell(alice, "NickServ", step.text), step.answer);
  }
  auto live = registry->session_identity_with_password(alice);
  ASSERT_TRUE(live.has_value() && live->has_value());
  // The refused "register" reached neither the password nor the account.
  EXPECT_EQ((*live)->login_password.expose().view(), "first1");
  EXPECT_FALSE(identity(alice).user_id.has_value());
}

TEST_F(ServiceNicknameTest, RegisterRegistersTheOwnNameForWhoMay) {
  allow_self_registration();
  struct Case {
    const char* name;
    std::uint8_t level;
    std::vector<std::string> answer;  // after the confirmation notice
    bool registered;
  };
  const Case cases[] = {
      {"leo", 0, {"permission denied"}, false},
      {"uma", 1, {"password changed", "uma registered an account for \"uma\" (level User)"}, true},
      // Registering the own name keeps at most User, whatever the session was raised to.
      {"mo", 2, {"password changed", "mo registered an account for \"mo\" (level User)"}, true},
  };
  std::uint8_t n = 1;
  std::optional<session_registry::SessionHandle> uma;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto handle = online(c.name, n++, SessionOptions{.level = c.level});
    if (std::string_view(c.name) == "uma") uma = handle;
    ASSERT_EQ(tell(handle, "NickServ", "register secret9"),
              notices("NickServ", {"Please type \"register <pass>\" once more to confirm."}));
    std::vector<std::string> expected = notices("NickServ", {"Password confirmed."});
    for (const auto& line : notices("NickServ", c.answer)) expected.push_back(line);
    EXPECT_EQ(tell(handle, "NickServ", "register secret9"), expected);
    EXPECT_EQ(identity(handle).user_id.has_value(), c.registered);
    EXPECT_EQ(verdict(c.name, "secret9"), c.registered ? login::PasswordVerdict::Match : login::PasswordVerdict::NoAccount);
  }
  // Registering again: a name with an account only takes the new password.
  ASSERT_TRUE(uma.has_value());
  (void)tell(*uma, "NickServ", "register secret8");
  EXPECT_EQ(tell(*uma, "NickServ", "register secret8"),
            notices("NickServ", {"Password confirmed.", "password changed"}));
  EXPECT_EQ(verdict("uma", "secret8"), login::PasswordVerdict::Match);
}

TEST_F(ServiceNicknameTest, AUserMayNotRegisterWhileSelfRegistrationIsOff) {
  const auto alice = online("alice", 1);
  (void)tell(alice, "NickServ", "register secret9");
  EXPECT_EQ(tell(alice, "NickServ", "register secret9"),
            notices("NickServ", {"Password confirmed.", "permission denied"}));
  EXPECT_EQ(verdict("alice", "secret9"), login::PasswordVerdict::NoAccount);
  auto live = registry->session_identity_with_password(alice);
  ASSERT_TRUE(live.has_value() && live->has_value());
  EXPECT_EQ((*live)->login_password.expose().view(), "oldsecret");
}

TEST_F(ServiceNicknameTest, MsgServPassChangesAtOnceAndAnswersInItsOwnWords) {
  const auto id = add_account("carol", "oldsecret");
  const auto carol = online("carol", 1, SessionOptions{.account = id});
  // The first word is the password; no typing twice, further words ignored.
  EXPECT_EQ(tell(carol, "MsgServ", "pass newsecret ignored"), notices("MsgServ", {"Password changed."}));
  EXPECT_EQ(verdict("carol", "newsecret"), login::PasswordVerdict::Match);
  // Refused by the password policy: the password change's own refusal, nothing stored.
  EXPECT_EQ(tell(carol, "MsgServ", "pass ab"),
            std::vector<std::string>{"404 " + runtime_context.canned->share_invalid_arguments_text});
  EXPECT_EQ(verdict("carol", "newsecret"), login::PasswordVerdict::Match);
}

TEST_F(ServiceNicknameTest, TheOfflineMessageKindRunsThroughTheDispatch) {
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  const auto run75 = [&](const session_registry::SessionHandle& handle, std::uint16_t type, std::string payload) {
    auto command = command_of(SessionCommandKind::OfflineMessages, handle);
    command.message_type = type;
    command.payload = protocol::Bytes::from_string(std::move(payload));
    return frames_of(std::move(command));
  };
  EXPECT_EQ(run75(alice, 10502, "bob hi there"), notices("MsgServ", {"Message stored."}));
  const auto listed = run75(bob, 10501, "");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().starts_with("205 alice [msg] ")) << listed->front();
  EXPECT_EQ(run75(bob, 10504, ""), notices("MsgServ", {"Deleted every message."}));
  EXPECT_EQ(run75(bob, 10509, ""), std::vector<std::string>{});
}

TEST_F(ServiceNicknameTest, TheVerbIsTheMessagesSecondArgumentInFullLowerCase) {
  const auto alice = online("alice", 1);
  const auto uma = online("uma", 2, SessionOptions{.utf8 = true});
  struct Case {
    session_registry::SessionHandle who;
    bool utf8;
    std::string_view service;
    std::string_view text;
    std::vector<std::string> answer;
  };
  const Case cases[] = {
      // A quoted verb is one argument, spaces and all.
      {alice, false, "NickServ", "\"pass first1\"", {"205 NickServ Invalid command [pass first1]"}},
      // Capital sigma at the end of a word lower-cases to the final form.
      {uma, true, "ChanServ", "HELP\xCE\xA3", {"205 ChanServ Invalid command [help\xCF\x82]"}},
      {uma, true, "OperServ", "\xC3\x89TAT", {"205 OperServ Invalid command [\xC3\xA9tat]"}},
      // Not valid UTF-8: no verb, so the help, whose first line comes first.
      {uma, true, "MsgServ", "\xFF", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + std::string(c.text));
    const auto answer = tell(c.who, c.service, c.text, c.utf8);
    ASSERT_TRUE(answer.has_value());
    if (c.answer.empty()) {
      ASSERT_EQ(answer->size(), 11u);
      EXPECT_EQ(answer->front(), "205 MsgServ List of MsgServ commands:");
    } else {
      EXPECT_EQ(*answer, c.answer);
    }
  }
}

TEST_F(ServiceNicknameTest, MsgServWriteKeepsTheOfflineMessageCaps) {
  offline_messages::OfflineMessageLimits limits;
  limits.max_unread_per_recipient = 1;
  with_offline_lines(limits);
  const auto alice = online("alice", 1);
  EXPECT_EQ(tell(alice, "MsgServ", "write bob first"), notices("MsgServ", {"Message stored."}));
  EXPECT_EQ(tell(alice, "MsgServ", "write bob second"),
            notices("MsgServ", {"Message not stored: too many messages are waiting for that user, or you stored too "
                                "many within the hour."}));
  auto stored = msgserv_store::list_offline_messages(*runtime_context.database, "bob", false, 10);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().body, "first");
}

TEST_F(ServiceNicknameTest, ChanServVerbs) {
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  const auto enable_points = [this](bool enabled) {
    auto current = points::read_point_settings(*runtime_context.database);
    ASSERT_TRUE(current.has_value());
    auto settings = current->settings;
    settings.enabled = enabled;
    ASSERT_TRUE(points::save_point_settings(*runtime_context.database, current->revision, settings).has_value());
  };
  struct Case {
    bool points_enabled;
    std::string_view text;
    std::vector<std::string> answer;
  };
  const Case cases[] = {
      // Taken and done nothing with, in any case.
      {true, "muzzle #c bob", {}},
      {true, "MUZZLE #c bob", {}},
      {true, "unmuzzle #c bob", {}},
      {true, "frobnicate #c", {"205 ChanServ Invalid command [frobnicate]"}},
      {true, "kicks #c bob", {"205 ChanServ Invalid command [kicks]"}},
      {false, "point #c bob 5", {"205 ChanServ This feature is currently disabled"}},
      {false, "point #c \x81", {"205 ChanServ This feature is currently disabled"}},
      {true, "point #c", {"205 ChanServ Invalid arguments"}},
      {true, "point #c bob", {}},    // no amount: the transfer runs without one and says nothing
      {true, "point #c \x81", {}},   // a word that is not CP932: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(enable_points(c.points_enabled));
    EXPECT_EQ(tell(alice, "ChanServ", c.text), c.answer);
  }
  // The help: 24 lines, the point line after the sixteenth.
  const auto help = tell(alice, "ChanServ", "help");
  ASSERT_TRUE(help.has_value());
  ASSERT_EQ(help->size(), 24u);
  EXPECT_EQ((*help)[16], "205 ChanServ point <channel> <user> <point> - give points to user");
}

TEST_F(ServiceNicknameTest, OperServVerbsThatAnswerThemselvesOrRestart) {
  const auto alice = online("alice", 1, {.level = 4});
  // Without a name whowas runs nothing and OperServ answers; the message itself answers the
  // invalid-arguments notice.
  EXPECT_EQ(tell(alice, "OperServ", "whowas"), notices("OperServ", {"wrong number of arguments"}));
  EXPECT_EQ(tell(alice, "OperServ", "WhoWas"), notices("OperServ", {"wrong number of arguments"}));
  // "restart" and "reconfig" both run the self restart (none is installed here, which it says).
  for (const std::string_view verb : {"restart", "reconfig"}) {
    EXPECT_EQ(tell(alice, "OperServ", verb), std::vector<std::string>{}) << verb;
  }
  std::size_t restarts = 0;
  for (const auto& line : written()) {
    if (line.starts_with("KORVANE_SELF_RESTART_DEGRADED spawn-failed error=restart unavailable")) ++restarts;
  }
  EXPECT_EQ(restarts, 2u) << ::testing::PrintToString(written());
}

TEST(ServiceVerbTables, EachVerbStandsForItsMessage) {
  struct Case {
    std::optional<std::uint16_t> (*table)(std::string_view);
    std::string_view verb;
    std::optional<std::uint16_t> message;
  };
  const Case cases[] = {
      {chanserv_verb_message, "banlist", 420},         {chanserv_verb_message, "cban", std::nullopt},
      {chanserv_verb_message, "topic", 410},           {chanserv_verb_message, "OP", std::nullopt},
      {operserv_channel_verb_message, "cbanlist", 420}, {operserv_channel_verb_message, "kick", 829},
      {operserv_channel_verb_message, "ban", std::nullopt},
      {operserv_verb_message, "um", 10203},            {operserv_verb_message, "usermode", 10203},
      {operserv_verb_message, "killserver", 10110},    {operserv_verb_message, "setvar", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.table(c.verb), c.message) << c.verb;
}

TEST_F(ServiceNicknameTest, AServiceVerbAnswersAsTheMessageItStandsForWithTheServiceNotices) {
  const auto alice = online("alice", 1, {.level = 4});
  (void)online("bob", 2);
  struct Case {
    std::string_view service;
    std::string_view text;
    std::uint16_t type;
    std::string_view payload;
  };
  const Case cases[] = {
      {"OperServ", "stats", 10115, ""},      {"OperServ", "UM", 10203, ""},
      {"OperServ", "whowas bob", 10121, "bob"}, {"OperServ", "links", 10112, ""},
      {"NickServ", "usermode", 10203, ""},   {"NickServ", "ghost", 8120, ""},
      {"ChanServ", "topic #c", 410, "#c"},   {"OperServ", "chanlimit #c 5", 826, "#c 5"},
      {"ChanServ", "Kick #c bob bye", 829, "#c bob bye"}, {"OperServ", "KICK #c bob", 829, "#c bob"},
      {"ChanServ", "ban #c bob", 422, "#c bob"},  {"OperServ", "cban #c bob", 422, "#c bob"},
      {"OperServ", "nuke", 611, ""},         {"OperServ", "blocklist", 8107, ""},
      {"OperServ", "register", 10200, ""},   {"NickServ", "ghost bob", 8120, "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + std::string(c.text));
    const auto by_service = tell(alice, c.service, c.text);
    ASSERT_TRUE(by_service.has_value());
    NestedOrigin origin{alice, false, command_of(SessionCommandKind::PrivateMessage).client_address,
                        protocol::NoticeTarget(*classify_service_nickname(c.service))};
    auto by_message = rt::block_on(runtime, execute_translated_message(frame(), std::move(origin),
                                                                       TranslatedMessage{c.type, protocol::Bytes::copy_of(c.payload)}));
    ASSERT_TRUE(by_message.has_value());
    EXPECT_EQ(*by_service, frame_texts(*by_message));
  }
  // Verbs taken without an effect, and an unknown one shown lower-cased.
  for (const auto& [service, text] : {std::pair{"OperServ", "setvar a 1"}, std::pair{"OperServ", "userlist"},
                                      std::pair{"ChanServ", "muzzle bob"}, std::pair{"ChanServ", "unmuzzle bob"}}) {
    EXPECT_EQ(tell(alice, service, text), std::vector<std::string>{}) << service << " " << text;
  }
  EXPECT_EQ(tell(alice, "OperServ", "FROBNICATE"),
            std::vector<std::string>{"205 OperServ Invalid command [frobnicate]"});
}

}  // namespace service_nickname_tests
}  // namespace korvane::command_execution::testing

// The in-chat words typed in a channel: which family takes a line, each translated line against
// the message it stands for, what the typed line checks itself (membership, usage, level), the
// answers of its own, and that a typed password reaches neither the log nor an account it may
// not make.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "channel_test_support.hpp"
#include "commands/execution/channels/chat_words.hpp"
#include "commands/execution/translated_message.hpp"
#include "commands/points/point_commands.hpp"
#include "protocol/text/catalog.hpp"
#include "settings/control/live_cells.hpp"
#include "settings/documents/version_banner.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "storage/points/point_rules.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::command_execution::testing {
namespace chat_word_tests {

using protocol_text::Key;

std::string said(std::string_view text) { return "403 #jazz Server " + std::string(text); }
std::string said(Key key) { return said(protocol_text::lookup_protocol_text(key, protocol_text::ProtocolLocale::En)); }

class ChatWordsTest : public ChannelArmsFixture {
 protected:
  void SetUp() override {
    ChannelArmsFixture::SetUp();
    // The operator kinds act on the accounts and bans of the database.
    runtime_context.database = db();
    rebuild();
    (void)context->handlers.links.slot->with(
        [this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
    open_channel("#jazz");
    elite = online("elsa", 1, {.level = 4});
    bob = online("bob", 2);
    cat = online("cat", 3);
    otto = online("otto", 4, {.level = 4});
    for (auto handle : {elite, bob, cat}) join(handle, "#jazz");
    drain();
  }

  std::vector<std::string> typed(session_registry::SessionHandle handle, std::string_view text) {
    auto reply = say(handle, "#jazz", text);
    EXPECT_TRUE(reply.has_value()) << text;
    return reply.value_or(std::vector<std::string>{});
  }

  // The message run as a typed line runs it: nested, its notices in #jazz.
  std::optional<std::vector<std::string>> as_message(session_registry::SessionHandle handle, std::uint16_t type,
                                                     std::string_view payload) {
    NestedOrigin origin{handle, false, command_of(SessionCommandKind::ChannelPublic).client_address,
                        protocol::ChannelNoticeTarget{"#jazz"}};
    auto answer = rt::block_on(runtime, execute_translated_message(frame(), std::move(origin),
                                                                   TranslatedMessage{type, protocol::Bytes::copy_of(payload)}));
    if (!answer) return std::nullopt;
    return frame_texts(*answer);
  }

  bool in_channel(session_registry::SessionHandle handle) {
    auto shown = channel_membership::read_channel_string_if_member(runtime_context.channels->registry, handle, "#jazz");
    return shown && *shown;
  }

 public:
  session_registry::SessionHandle elite, bob, cat, otto;
};

TEST_F(ChatWordsTest, EachLineGoesToTheFamilyOfItsWord) {
  open_nap_settings::set_invite_alias_cell(*runtime_context.cells.invite_alias, "join");
  const auto help = typed(elite, ">");
  ASSERT_FALSE(help.empty());
  for (const auto& line : help) EXPECT_TRUE(line.starts_with("403 #jazz Server ")) << line;
  struct Case {
    const char* text;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {"> motd", help},  // the word is empty: the help family
      {">raw", help},
      {">raw   ", help},
      {">raw x", {}},    // ordinary text, never delivered: its first byte is ">"
      {">123 hi", {}},
      {">5", {}},        // a number after ">" is ordinary text too
      {">0042", {}},
      {">kw", {}},
      {">say hello", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(typed(elite, c.text), c.reply);
  }
  const auto unknown = typed(elite, ">Frobnicate x");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_NE(unknown.front().find("frobnicate"), std::string::npos) << unknown.front();
  EXPECT_EQ(unknown.front().find("Frobnicate"), std::string::npos) << unknown.front();
  // Nothing of it reached the other members.
  EXPECT_TRUE(queued(1).empty());
  // The invite alias is ">invite": the invited user is told, from any spelling of the alias.
  (void)typed(elite, ">JOIN otto");
  const auto invited = queued(3);
  ASSERT_FALSE(invited.empty());
  EXPECT_NE(invited.front().find("#jazz"), std::string::npos) << invited.front();
  EXPECT_NE(invited.front().find("elsa"), std::string::npos) << invited.front();
  // A line typed in a channel the sender is not in answers nothing and does nothing.
  for (const char* text : {">topic hijacked", ">Frobnicate", ">kick bob", ">admin kill bob", ">oplist", ">version"}) {
    EXPECT_EQ(say(otto, "#jazz", text), std::vector<std::string>{}) << text;
  }
  EXPECT_TRUE(in_channel(bob));
}

TEST_F(ChatWordsTest, TheInviteAliasRewritesOnlyItsOwnWord) {
  struct Case {
    const char* text;
    const char* alias;
    bool utf8;
    const char* rewritten;
  };
  const Case cases[] = {
      {">join #c bob", "Join", false, ">invite #c bob"},
      {">JOIN", "join", false, ">invite"},
      {">joiner bob", "join", false, ">joiner bob"},
      {">join bob", "", false, ">join bob"},
      {"join bob", "join", false, "join bob"},
      {">\xc3\x84rger bob", "\xc3\xa4rger", true, ">invite bob"},  // Unicode lower case
      {">\x81 bob", "join", false, ">\x81 bob"},                   // not CP932: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrite_invite_alias(c.text, c.alias, c.utf8), c.rewritten);
  }
}

TEST_F(ChatWordsTest, ATranslatedLineAnswersAsTheMessageItStandsFor) {
  struct Case {
    const char* text;
    std::uint16_t type;
    const char* payload;
  };
  const Case cases[] = {
      {">topic", 410, "#jazz"},
      {">TOPIC", 410, "#jazz"},
      {">banlist", 420, "#jazz"},
      {">whois bob", 603, "bob"},
      {">w nobody", 603, "nobody"},
      {">lf", 8115, "list"},
      {">listfriends ignored", 8115, "list"},
      {">ss bob", 10119, "bob"},
      {">um", 10203, ""},
      {">mode", 10209, "#jazz"},
      {">limit 1", 826, "#jazz 1"},
      {">level user", 823, "#jazz user"},
      {">msg nobody hi there", 205, "nobody hi there"},
      {">a banlist", 615, ""},
      {">admin friends list", 8115, "list"},
      {">a software", 10118, ""},
      {">s links", 10112, ""},
      {">server KILL nowhere", 10111, "nowhere"},
      {">ghost", 8120, ""},
  };
  // A whois answer counts the seconds online by the wall clock, so the two answers are compared
  // only when both were made within one of its seconds: a pair that straddles a second is taken
  // again, a few times at most.
  const auto wall_second = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  };
  constexpr int kPairRounds = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (int round = 1;; ++round) {
      const auto second = wall_second();
      const auto by_typing = typed(elite, c.text);
      const auto at_bob_typed = queued(1);
      const auto by_message = as_message(elite, c.type, c.payload);
      if (wall_second() != second && round < kPairRounds) {
        drain();
        continue;
      }
      ASSERT_TRUE(by_message.has_value());
      EXPECT_EQ(by_typing, *by_message);
      EXPECT_EQ(at_bob_typed, queued(1));
      drain();
      break;
    }
  }
}

TEST_F(ChatWordsTest, TheTypedLineChecksOnlyItsArgumentsAndTheSpeechLevels) {
  struct Case {
    const char* text;
    session_registry::SessionHandle ChatWordsTest::*sender;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {">kick", &ChatWordsTest::elite, {said(Key::SYNTAX_KICK)}},
      {">op   ", &ChatWordsTest::elite, {said(Key::SYNTAX_OP)}},
      {">voice", &ChatWordsTest::elite, {said(Key::SYNTAX_VOICE)}},
      {">invite", &ChatWordsTest::elite, {said(Key::SYNTAX_INVITE)}},
      {">remove", &ChatWordsTest::elite, {said(Key::SYNTAX_REMOVE)}},
      {">ss", &ChatWordsTest::bob, {said(Key::SYNTAX_SHOWSERVER)}},
      {">ban", &ChatWordsTest::bob, {said(Key::SYNTAX_BAN)}},
      {">admin ban", &ChatWordsTest::elite, {said(Key::SYNTAX_A_BAN)}},
      {">admin ban", &ChatWordsTest::bob, {said(Key::PERMISSION_DENIED_BODY)}},  // the family is for Moderators
      {">a kill", &ChatWordsTest::elite, {said(Key::SYNTAX_A_KILL)}},
      {">a register", &ChatWordsTest::elite, {said(Key::SYNTAX_A_REGISTER)}},
      {">wallop hello", &ChatWordsTest::bob, {said(Key::PERMISSION_DENIED_BODY)}},
      {">announce hello", &ChatWordsTest::bob, {said(Key::PERMISSION_DENIED_BODY)}},
      {">oplist", &ChatWordsTest::bob, {said(Key::PERMISSION_DENIED_BODY)}},
      {">version", &ChatWordsTest::bob, {said(open_nap_settings::format_version_banner())}},
      {">level", &ChatWordsTest::bob,
       {said(protocol_text::render_protocol_text(Key::CHANNEL_LEVEL_CURRENT, protocol_text::ProtocolLocale::En,
                                                 {{"level", "User"}}))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(typed(this->*c.sender, c.text), c.reply);
  }
  // None of it reached anybody else.
  for (std::size_t n = 0; n < receivers.size(); ++n) EXPECT_TRUE(queued(n).empty()) << n;
  const auto operators = typed(elite, ">oplist");
  ASSERT_FALSE(operators.empty());
  EXPECT_EQ(operators.back(), said("."));
}

TEST_F(ChatWordsTest, PartLeavesTheChannelTheLineWasTypedIn) {
  (void)typed(bob, ">part   ");
  EXPECT_FALSE(in_channel(bob));
  const auto at_elite = queued(0);
  EXPECT_TRUE(std::ranges::any_of(at_elite, [](const std::string& f) { return f.starts_with("407 #jazz bob"); }))
      << ::testing::PrintToString(at_elite);
  // No longer a member, bob's next typed line answers nothing.
  EXPECT_EQ(say(bob, "#jazz", ">version"), std::vector<std::string>{});
}

TEST_F(ChatWordsTest, OperatorWordsRunWithEveryCheckOfTheirKind) {
  // A User's kill of the Elite is refused in the channel; the Elite stays.
  const auto refused = typed(bob, ">admin kill elsa");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused.front().starts_with("403 #jazz Server ")) << refused.front();
  EXPECT_TRUE(registry->snapshot_session(elite).value().has_value());
  // The Elite's kill of a User is told to the User, whose session is closed.
  (void)typed(elite, ">a KILL cat");
  const auto at_cat = queued(2);
  EXPECT_TRUE(std::ranges::any_of(at_cat, [](const std::string& f) { return f == "404 You were killed."; }))
      << ::testing::PrintToString(at_cat);
}

TEST_F(ChatWordsTest, ALineMayReachAServiceWhoseVerbRunsAChannelCommand) {
  // 402, then 205 to ChanServ, then 410: two levels below the typed line.
  EXPECT_EQ(typed(elite, ">msg ChanServ topic #jazz set through the service"), std::vector<std::string>{});
  const auto at_bob = queued(1);
  EXPECT_TRUE(std::ranges::any_of(at_bob, [](const std::string& f) { return f == "410 #jazz set through the service"; }))
      << ::testing::PrintToString(at_bob);
  EXPECT_TRUE(std::ranges::none_of(written(), [](const std::string& line) {
    return line.find("nesting-too-deep") != std::string::npos;
  }));
}

TEST_F(ChatWordsTest, ATypedRegistrationNeedsAModeratorAndItsPasswordIsNeverLogged) {
  const auto account_of = [this](const char* name) {
    auto verified = rt::block_on(runtime, login_auth::verify_account_password(*runtime_context.login_auth, nullptr,
                                                                              name, protocol::SecretBytes("Tr0ub4dor")));
    return verified.value_or(login::PasswordVerdict::NoAccount);
  };
  EXPECT_EQ(typed(bob, ">admin register newbie Tr0ub4dor"), std::vector<std::string>{said(Key::PERMISSION_DENIED_BODY)});
  EXPECT_EQ(account_of("newbie"), login::PasswordVerdict::NoAccount);
  // The Elite's registration works, and the line as received is left holding zeros.
  const auto line = protocol::Bytes::copy_of(">admin register newbie Tr0ub4dor");
  auto command = command_of(SessionCommandKind::ChannelPublic, elite);
  command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of("#jazz"), line}};
  command.message_type = 402;
  ASSERT_TRUE(frames_of(std::move(command)).has_value());
  EXPECT_EQ(account_of("newbie"), login::PasswordVerdict::Match);
  EXPECT_EQ(line.view().find("Tr0ub4dor"), std::string_view::npos);
  (void)typed(elite, ">server reboot Tr0ub4dor");
  (void)typed(elite, ">server setpasswords Tr0ub4dor");
  for (const auto& line : written()) EXPECT_EQ(line.find("Tr0ub4dor"), std::string::npos) << line;
}

TEST_F(ChatWordsTest, DeliveredTextEarnsTheChannelMessageCreditAndNothingElseDoes) {
  (void)add_account("bob", "pw", 1);
  auto current = points::read_point_settings(db());
  ASSERT_TRUE(current.has_value());
  auto settings = current->settings;
  settings.enabled = true;
  settings.channel_message_credit = 3;
  ASSERT_TRUE(points::save_point_settings(db(), current->revision, settings).has_value());
  const auto rules = point_commands::point_rules_of(runtime_context, nullptr);
  const auto balance = [&] { return points::read_point_balance_by_name(rules, "bob").value_or(-1); };
  const std::int64_t before = balance();
  const struct {
    const char* text;
    std::int64_t earned;
  } cases[] = {
      {"hello all", 3},
      {"~quietly", 0},   // a tilde in front earns nothing
      {">5", 0},         // not delivered
      {">say hello", 0},
      {">version", 0},
      {"and again", 3},
  };
  std::int64_t expected = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    (void)typed(bob, c.text);
    expected += c.earned;
    EXPECT_EQ(balance(), expected);
  }
  // cat has no account: the credit finds nobody and the text is still delivered.
  EXPECT_EQ(typed(cat, "from cat"), std::vector<std::string>{});
  const auto at_elite = queued(0);
  EXPECT_TRUE(std::ranges::any_of(at_elite, [](const std::string& f) { return f == "403 #jazz cat from cat"; }))
      << ::testing::PrintToString(at_elite);
}

}  // namespace chat_word_tests
}  // namespace korvane::command_execution::testing

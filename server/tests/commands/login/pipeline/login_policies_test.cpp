#include "login_pipeline_fixture.hpp"

namespace korvane::login_pipeline {
namespace login_pipeline_test {

// Each refused attempt of a banned name tells every online operator once, and nobody else.
TEST_F(LoginPipelineTest, EachBannedLoginGivesTheOnlineOperatorsOneBanConnectionWallop) {
  add_account("mod", "mod-pw", 2);
  auto moderator = login(Attempt{.nick = "mod", .password = "mod-pw", .address = {198, 51, 100, 20}});
  ASSERT_EQ(moderator.answer->kind, LoginAnswer::Kind::Accepted);
  auto user = login(Attempt{.nick = "plain", .address = {198, 51, 100, 21}});
  ASSERT_EQ(user.answer->kind, LoginAnswer::Kind::Accepted);
  bans::NewBan made;
  made.id = db::random_uuid_v4().value();
  made.username = "eve";
  made.admin = "op";
  made.reason = "flooding";
  made.banned_at_utc = "2023-11-14T22:13:20Z";
  made.banned_at = 1'700'000'000;
  ASSERT_TRUE(bans::insert_ban(db(), made).has_value());

  auto banned = login(Attempt{.nick = "eve"});
  ASSERT_TRUE(banned.answer);
  EXPECT_EQ(banned.answer->kind, LoginAnswer::Kind::RefusedWithReply);
  EXPECT_EQ(notices_containing(moderator, "is banned"),
            std::vector<std::string>{"Connection from 192.0.2.10: eve is banned: flooding"});
  EXPECT_TRUE(notices_containing(user, "is banned").empty());
  // A second attempt is a second wallop, not a repeat of the first.
  (void)login(Attempt{.nick = "eve", .address = {192, 0, 2, 11}});
  EXPECT_EQ(notices_containing(moderator, "is banned"),
            std::vector<std::string>{"Connection from 192.0.2.11: eve is banned: flooding"});
}

// A client back too soon is refused with RECONNECT; with redirection on and a linked server with
// room it is then told (821) where to go instead.
TEST_F(LoginPipelineTest, AReconnectTooSoonIsRedirectedOnlyWhenRedirectionIsOnAndAServerHasRoom) {
  open_nap_settings::set_login_rate_cell(*context.cells.login_rate, open_nap_settings::LoginRateLimits{3, 0, true});
  const login_pipeline::RedirectCandidate roomy{
      .host = "hub.example", .port = 7777, .current_users = 5, .user_limit = 100,
      .conditions = {true, true, true, true}, .refuses = false};
  login_pipeline::RedirectCandidate full = roomy;
  full.current_users = 95;
  const std::string reconnect(protocol_text::lookup_protocol_text(protocol_text::Key::RECONNECT,
                                                                  protocol_text::ProtocolLocale::En));
  struct Case {
    std::string what;
    bool redirection = false;
    std::vector<login_pipeline::RedirectCandidate> candidates;
    bool source = true;  // false: no link service, no candidate source at all
    std::vector<std::pair<std::uint16_t, std::string>> frames;
  };
  const Case cases[] = {
      {"redirection on, a server with room", true, {full, roomy}, true, {{0, reconnect}, {821, "hub.example 7777"}}},
      {"redirection on, no candidates", true, {}, true, {{0, reconnect}}},
      {"redirection on, no link service", true, {}, false, {{0, reconnect}}},
      {"redirection on, only a server without room", true, {full}, true, {{0, reconnect}}},
      {"redirection off", false, {roomy}, true, {{0, reconnect}}},
  };
  std::uint8_t host = 50;
  for (const auto& c : cases) {
    auto links = std::make_shared<server_link_persistence::ServerLinkSettings>();
    links->redirect_enabled = c.redirection;
    context.server_link_settings = links;
    LoginOptions options;
    if (c.source) options.redirect_candidates = [candidates = c.candidates] { return candidates; };
    const std::array<std::uint8_t, 4> address{203, 0, 113, ++host};
    // A refusal puts the address in the reconnect window; the next login from it is too soon.
    auto first = login(Attempt{.nick = "bad name!", .address = address}, options);
    ASSERT_TRUE(first.answer) << c.what;
    auto again = login(Attempt{.nick = "gina", .address = address}, options);
    ASSERT_TRUE(again.answer) << c.what;
    EXPECT_EQ(again.answer->kind, LoginAnswer::Kind::RefusedWithReply) << c.what;
    EXPECT_EQ(reply_frames(again), c.frames) << c.what;
    EXPECT_TRUE(name_is_free("gina")) << c.what;
  }
}

// The access rules for the login's address: deny-always refuses whatever the credentials,
// deny-bad-auth only a login that would fail, reflect-ban bans the address before the decision;
// a disabled rule or a rule for another address changes nothing.
TEST_F(LoginPipelineTest, AccessRulesForThePeerDecideTheLoginBeforeAndWithAuthentication) {
  add_account("bob", "right-pw");
  install_access_rules();
  const std::string denied(protocol_text::lookup_protocol_text(protocol_text::Key::LOGIN_ACCESS_DENIED,
                                                               protocol_text::ProtocolLocale::En));
  struct Rule {
    std::string value;
    std::string kind;
    std::string action;
    bool enabled = true;
  };
  struct Case {
    std::string what;
    Rule rule;
    Attempt attempt;
    LoginAnswer::Kind kind;
    std::string text;  // a part of the refusal's text; empty: accepted
  };
  const Case cases[] = {
      {"deny-always with the right password", {"192.0.2.0/24", "cidr", "deny-always"},
       Attempt{.nick = "bob", .password = "right-pw", .address = {192, 0, 2, 10}},
       LoginAnswer::Kind::RefusedWithReply, denied},
      {"deny-always for another address", {"198.51.100.1", "ipv4", "deny-always"},
       Attempt{.nick = "bob", .password = "right-pw", .address = {192, 0, 2, 11}}, LoginAnswer::Kind::Accepted, ""},
      {"a disabled deny-always", {"192.0.2.12", "ipv4", "deny-always", false},
       Attempt{.nick = "bob", .password = "right-pw", .address = {192, 0, 2, 12}}, LoginAnswer::Kind::Accepted, ""},
      {"deny-bad-auth with the right password", {"192.0.2.13", "ipv4", "deny-bad-auth"},
       Attempt{.nick = "bob", .password = "right-pw", .address = {192, 0, 2, 13}}, LoginAnswer::Kind::Accepted, ""},
      {"deny-bad-auth with a wrong password", {"192.0.2.14", "ipv4", "deny-bad-auth"},
       Attempt{.nick = "bob", .password = "wrong", .address = {192, 0, 2, 14}},
       LoginAnswer::Kind::RefusedWithReply, denied},
      {"deny-bad-auth for a name without an account", {"192.0.2.15", "ipv4", "deny-bad-auth"},
       Attempt{.nick = "nobody", .address = {192, 0, 2, 15}}, LoginAnswer::Kind::RefusedWithReply, denied},
      {"reflect-ban", {"192.0.2.16", "ipv4", "reflect-ban"}, Attempt{.nick = "nobody", .address = {192, 0, 2, 16}},
       LoginAnswer::Kind::RefusedWithReply, std::string(operator_notices::kReflectedBanReason)},
  };
  for (const auto& c : cases) {
    remove_access_rules();
    add_access_rule(c.rule.value, c.rule.kind, c.rule.action, c.rule.enabled);
    auto outcome = login(c.attempt);
    ASSERT_TRUE(outcome.answer) << c.what;
    EXPECT_EQ(outcome.answer->kind, c.kind) << c.what;
    if (c.kind == LoginAnswer::Kind::Accepted) {
      outcome.answer.reset();  // the session ends: its entry goes
      continue;
    }
    EXPECT_EQ(outcome.answer->rejection, RegisteredLoginRejection::InvalidLogin) << c.what;
    EXPECT_NE(outcome.reply_text().find(c.text), std::string::npos) << c.what << ": " << outcome.reply_text();
    EXPECT_TRUE(name_is_free(c.attempt.nick)) << c.what;
  }
}

// Rules that cannot be read refuse every login.
TEST_F(LoginPipelineTest, UnreadableAccessRulesRefuseTheLogin) {
  install_access_rules();
  ASSERT_TRUE(db::execute_batch(sql(), "DROP TABLE access_control_rules").has_value());
  auto outcome = login(Attempt{});
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.answer->kind, LoginAnswer::Kind::RefusedWithReply);
  EXPECT_NE(diagnostics.str().find("KORVANE_ACCESS_RULES_UNAVAILABLE denying-login"), std::string::npos);
}

// A clear-consent rule for the login's address takes back the user's consent approval; a login
// from elsewhere keeps it.
TEST_F(LoginPipelineTest, AClearConsentRuleRevokesTheApprovalOfAUserLoggingInFromItsAddress) {
  install_access_rules();
  auto store = std::make_shared<login_consent::ConsentStore>(login_consent::ConsentStore{db(), {}});
  open_nap_settings::ConsentSettings consent;
  context = runtime_bootstrap::with_login_consent(std::move(context), consent, store);
  login_consent::ConsentSettings settings;
  settings.enabled = true;
  settings.accept_phrase = "agree";
  const std::int64_t now = login_consent::consent_now();
  for (const char* name : {"alice", "carol"}) {
    ASSERT_EQ(login_consent::record_consent_reply_in_store(*store, settings, name, "agree", now).value_or(
                  login_consent::ConsentReplyOutcome::Disabled),
              login_consent::ConsentReplyOutcome::Accepted);
  }
  add_access_rule("192.0.2.10", "ipv4", "clear-consent");
  const auto state = [&](std::string_view name) {
    return login_consent::load_login_consent_state(*store, settings, name, now).value_or(
        login_consent::ConsentState::Banned);
  };
  auto alice = login(Attempt{.nick = "alice", .address = {192, 0, 2, 10}});
  ASSERT_EQ(alice.answer->kind, LoginAnswer::Kind::Accepted);
  EXPECT_EQ(state("alice"), login_consent::ConsentState::Required);
  auto carol = login(Attempt{.nick = "carol", .address = {198, 51, 100, 30}});
  ASSERT_EQ(carol.answer->kind, LoginAnswer::Kind::Accepted);
  EXPECT_EQ(state("carol"), login_consent::ConsentState::Approved);
}

// An unregistered name refused on a members-only server tells the operators once, through the
// wallop the listener shares.
TEST_F(LoginPipelineTest, ARefusedUnregisteredNameTellsTheOperatorsThroughTheSharedWallop) {
  add_account("mod", "mod-pw", 2);
  auto moderator = login(Attempt{.nick = "mod", .password = "mod-pw", .address = {198, 51, 100, 40}});
  ASSERT_EQ(moderator.answer->kind, LoginAnswer::Kind::Accepted);
  LoginOptions options;
  options.unregistered_wallop = std::make_shared<const operator_notices::UnregisteredLoginWallop>(
      context.session_registry, std::make_shared<operator_notices::WallopDispatchCounters>(),
      std::make_shared<const std::atomic<protocol_text::ProtocolLocale>>(protocol_text::ProtocolLocale::En),
      std::make_shared<const std::atomic<std::size_t>>(2048));
  client_settings.allow_unregistered = false;
  for (std::uint8_t host : {41, 42}) {
    auto refused = login(Attempt{.nick = "stranger", .address = {198, 51, 100, host}}, options);
    ASSERT_EQ(refused.answer->rejection, RegisteredLoginRejection::AccountNotFound);
  }
  EXPECT_EQ(notices_containing(moderator, "stranger").size(), 2u);
  EXPECT_EQ(options.unregistered_wallop->counters()->enqueued.load(), 2u);
}

// The multi-login switch decides whether a user already online gets a further terminal: only a
// registered user does, and only while the switch is on; the others are duplicates as always.
TEST_F(LoginPipelineTest, FurtherTerminalsAreAdmittedOnlyForARegisteredUserWhileMultiLoginIsOn) {
  add_account("carol", "pw-carol", 1);
  struct Row {
    const char* what;
    bool multi_login;
    std::string nick;
    std::string password;
    bool admitted;
  };
  const Row rows[] = {
      {"switch off, registered", false, "carol", "pw-carol", false},
      {"switch on, unregistered", true, "alice", "pw-alice", false},
      {"switch on, registered", true, "carol", "pw-carol", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    context.multi_login_enabled->store(row.multi_login);
    std::vector<Outcome> terminals;
    for (std::uint8_t host : {11, 12, 13}) {
      terminals.push_back(login(Attempt{.nick = row.nick, .password = row.password, .address = {198, 51, 100, host}}));
      ASSERT_TRUE(terminals.back().answer);
    }
    EXPECT_EQ(terminals[0].answer->kind, LoginAnswer::Kind::Accepted);
    for (std::size_t i = 1; i < terminals.size(); ++i) {
      if (row.admitted) {
        EXPECT_EQ(terminals[i].answer->kind, LoginAnswer::Kind::Accepted);
      } else {
        EXPECT_EQ(terminals[i].answer->rejection, RegisteredLoginRejection::DuplicateUsername);
      }
    }
    auto online = context.session_registry->lookup_user_sessions(row.nick);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->size(), row.admitted ? 3u : 1u);
    for (auto& terminal : terminals) {
      if (terminal.answer && terminal.answer->accepted) {
        (void)context.session_registry->unregister_session(terminal.answer->accepted->registration->handle(), false);
      }
    }
  }
  // A further terminal still needs the account's password.
  context.multi_login_enabled->store(true);
  auto first = login(Attempt{.nick = "carol", .password = "pw-carol"});
  ASSERT_EQ(first.answer->kind, LoginAnswer::Kind::Accepted);
  auto wrong = login(Attempt{.nick = "carol", .password = "not-hers", .address = {198, 51, 100, 14}});
  ASSERT_TRUE(wrong.answer);
  EXPECT_NE(wrong.answer->kind, LoginAnswer::Kind::Accepted);
  EXPECT_EQ(context.session_registry->lookup_user_sessions("carol")->size(), 1u);
}

// A user left on several terminals (logged in while multi-login was on) has every terminal at the
// new login's address probed, and none at another address; a terminal that never answered a
// liveness probe stays, so the login is a duplicate.
TEST_F(LoginPipelineTest, AUserOnSeveralTerminalsHasEachOneAtTheLoginsAddressProbed) {
  add_account("carol", "pw-carol", 1);
  handlers.notices.diagnostics = [this](std::string_view line) { diagnostics << line << '\n'; };
  context.multi_login_enabled->store(true);
  std::vector<Outcome> terminals;
  for (std::uint8_t host : {21, 21, 22}) {
    terminals.push_back(login(Attempt{.nick = "carol", .password = "pw-carol", .address = {198, 51, 100, host}}));
    ASSERT_EQ(terminals.back().answer->kind, LoginAnswer::Kind::Accepted);
  }
  context.multi_login_enabled->store(false);
  const auto probes = [this] {
    std::size_t count = 0;
    const std::string written = diagnostics.str();
    for (auto at = written.find("KORVANE_GHOST_RECLAIM_DECLINED user=carol"); at != std::string::npos;
         at = written.find("KORVANE_GHOST_RECLAIM_DECLINED user=carol", at + 1)) {
      ++count;
    }
    return count;
  };
  auto elsewhere = login(Attempt{.nick = "carol", .password = "pw-carol", .address = {198, 51, 100, 23}});
  EXPECT_EQ(elsewhere.answer->rejection, RegisteredLoginRejection::DuplicateUsername);
  EXPECT_EQ(probes(), 0u) << diagnostics.str();
  auto same = login(Attempt{.nick = "carol", .password = "pw-carol", .address = {198, 51, 100, 21}});
  EXPECT_EQ(same.answer->rejection, RegisteredLoginRejection::DuplicateUsername);
  EXPECT_EQ(probes(), 2u) << diagnostics.str();
  EXPECT_EQ(context.session_registry->lookup_user_sessions("carol")->size(), 3u);
}

}  // namespace login_pipeline_test
}  // namespace korvane::login_pipeline

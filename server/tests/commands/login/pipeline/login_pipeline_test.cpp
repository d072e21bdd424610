#include "login_pipeline_fixture.hpp"
#include "state/context/canned_replies.hpp"

namespace korvane::login_pipeline {
namespace login_pipeline_test {

TEST_F(LoginPipelineTest, AnUnregisteredLoginIsAcceptedWithTheWelcomeAndTheNameIsHeld) {
  auto outcome = login(Attempt{});
  ASSERT_TRUE(outcome.answer);
  ASSERT_EQ(outcome.answer->kind, LoginAnswer::Kind::Accepted);
  const auto& accepted = *outcome.answer->accepted;
  ASSERT_EQ(accepted.welcome.first.size(), 1u);
  EXPECT_EQ(type_of(accepted.welcome.first[0]), 3);
  EXPECT_EQ(payload(accepted.welcome.first[0]), "anon@nap.example");
  ASSERT_EQ(accepted.welcome.second.size(), 2u);
  EXPECT_EQ(payload(accepted.welcome.second[1]), "server: nap.example");
  ASSERT_EQ(accepted.welcome.third.size(), 2u);
  EXPECT_EQ(type_of(accepted.welcome.third[0]), 621);
  EXPECT_EQ(payload(accepted.welcome.third[0]), "Welcome, alice");
  EXPECT_EQ(payload(accepted.welcome.third[1]), "second line");
  ASSERT_TRUE(accepted.registration);
  auto entry = context.session_registry->snapshot_session(accepted.registration->handle());
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->identity.display_name, "alice");
  EXPECT_EQ((*entry)->identity.secondary_text, "nap v1.0");
  EXPECT_EQ((*entry)->identity.level, 1);
  EXPECT_FALSE((*entry)->identity.user_id.has_value());
  // A server link may be told the session's totals at once; its client has reported no transfers.
  EXPECT_TRUE((*entry)->identity.transfer_totals_observed);
  EXPECT_FALSE((*entry)->identity.transfer_counters_reported);
  EXPECT_FALSE(name_is_free("alice"));
}

// Once one login has read what the store keeps in memory (the registered names, the bans, the
// access rules), the next login of a name without an account borrows no connection of the
// store: no statement and no pool trip. The offline messages, read after the acknowledgement,
// are switched off here; the one write is the client-software count, after the answer too.
TEST_F(LoginPipelineTest, AnUnregisteredLoginAfterTheFirstReadsNothingFromTheStore) {
  install_access_rules();
  add_access_rule("198.51.100.0/24", "cidr", "deny-always");
  add_account("member", "pw");
  context.cells.msgserv_enabled->store(false);
  // The client-software count is written by a pool job that nobody waits for: wait until the
  // store holds a login's count (a read of its own) before counting the writes.
  const auto counted = [this](std::uint64_t logins) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::uint64_t total = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      total = 0;
      if (auto stats = client_stats::list_client_software_stats(db())) {
        for (const auto& [name, count] : *stats) total += count;
      }
      if (total >= logins) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return total;
  };
  auto first = login(Attempt{.nick = "first", .address = {192, 0, 2, 20}});
  ASSERT_EQ(first.answer->kind, LoginAnswer::Kind::Accepted);
  ASSERT_EQ(counted(1), 1u);

  const std::uint64_t reads = db().connections_lent(db::Access::Read);
  const std::uint64_t writes = db().connections_lent(db::Access::Write);
  auto second = login(Attempt{.nick = "second", .address = {192, 0, 2, 21}});
  ASSERT_EQ(second.answer->kind, LoginAnswer::Kind::Accepted);
  EXPECT_EQ(payload(second.answer->accepted->welcome.first[0]), "anon@nap.example");
  EXPECT_EQ(db().connections_lent(db::Access::Read), reads);
  ASSERT_EQ(counted(2), 2u);  // its own reads come after the one checked above
  EXPECT_EQ(db().connections_lent(db::Access::Write), writes + 1);

  // A registered name still reads its account, and a denied address is refused from memory.
  const std::uint64_t before_registered = db().connections_lent(db::Access::Read);
  auto registered = login(Attempt{.nick = "member", .password = "pw", .address = {192, 0, 2, 22}});
  EXPECT_EQ(registered.answer->kind, LoginAnswer::Kind::Accepted);
  EXPECT_GT(db().connections_lent(db::Access::Read), before_registered);
  const std::uint64_t before_denied = db().connections_lent(db::Access::Read);
  auto denied = login(Attempt{.nick = "third", .address = {198, 51, 100, 7}});
  ASSERT_TRUE(denied.answer);
  EXPECT_EQ(denied.answer->kind, LoginAnswer::Kind::RefusedWithReply);
  EXPECT_EQ(db().connections_lent(db::Access::Read), before_denied);
}

// The channel-list word marks whether command execution holds the channel list service: with it
// the session hands its listing requests over (the word is the user's level, which the lists
// show), without it (all ones) it ends them.
TEST_F(LoginPipelineTest, TheAcceptedLoginCarriesTheChannelListWordOfTheContext) {
  auto without = login(Attempt{.nick = "alice"});
  ASSERT_TRUE(without.answer && without.answer->accepted);
  EXPECT_EQ(without.answer->accepted->channel_list_word, ~std::uint64_t{0});

  auto service = channel_list::start_channel_list_service(channel_list::ChannelListStart{
      db(), 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
  ASSERT_TRUE(service.has_value());
  context = runtime_bootstrap::with_channel_list(
      std::move(context), std::make_shared<channel_list::ChannelListService>(std::move(*service)));
  auto with = login(Attempt{.nick = "bob", .address = {192, 0, 2, 11}});
  ASSERT_TRUE(with.answer && with.answer->accepted);
  EXPECT_EQ(with.answer->accepted->channel_list_word, 1u);
}

// An accepted login counts one login in the minute in progress; a refused one counts none.
TEST_F(LoginPipelineTest, OnlyAnAcceptedLoginIsCountedAsALogin) {
  context.activity = std::make_shared<observability::ActivityCounters>();
  const auto& logins = (*context.activity)[observability::Activity::Logins].current;
  add_account("bob", "right-pw");
  ASSERT_EQ(login(Attempt{.nick = "bob", .password = "nope"}).answer->kind, LoginAnswer::Kind::RefusedWithReply);
  EXPECT_EQ(logins.load(), 0u);
  ASSERT_EQ(login(Attempt{.nick = "alice"}).answer->kind, LoginAnswer::Kind::Accepted);
  EXPECT_EQ(logins.load(), 1u);
  ASSERT_EQ(login(Attempt{.nick = "bob", .password = "right-pw", .address = {192, 0, 2, 12}}).answer->kind,
            LoginAnswer::Kind::Accepted);
  EXPECT_EQ(logins.load(), 2u);
}

// Every refusal leaves the nickname free again, whatever stage refused it.
TEST_F(LoginPipelineTest, RefusalsAnswerTheirCodeAndFrameAndHoldNothing) {
  add_account("bob", "right-pw");
  struct Case {
    std::string what;
    Attempt attempt;
    LoginSwitches switches;
    bool registered_only = false;
    LoginAnswer::Kind kind;
    RegisteredLoginRejection code;
    std::string text;  // the reply's payload; empty: none expected
  };
  const auto canned = runtime_bootstrap::current_canned(context.canned);
  const std::string wrong_password = payload(canned->wrong_password_rejection);
  Case cases[] = {
      {"wrong password", Attempt{.nick = "bob", .password = "nope"}, {}, false,
       LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::WrongPassword, wrong_password},
      {"unregistered name on a members-only server", Attempt{.nick = "carol"}, {}, true,
       LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::AccountNotFound,
       payload(canned->unregistered_auth_rejection)},
      {"console name in another letter case", Attempt{.nick = "ADMIN"}, {}, false,
       LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::DuplicateUsername, ""},
      {"nickname against the name rules", Attempt{.nick = "bad name!"}, {}, false,
       LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::InvalidLogin, ""},
      {"nickname that is not CP932", Attempt{.nick = std::string("x\x81", 2), .utf8 = false}, {}, false,
       LoginAnswer::Kind::Refused, RegisteredLoginRejection::InvalidLogin, ""},
      {"logins closed", Attempt{}, LoginSwitches{.logins_closed = true}, false, LoginAnswer::Kind::Refused,
       RegisteredLoginRejection::Infrastructure, ""},
      {"a User while logins are for operators", Attempt{.nick = "bob", .password = "right-pw"},
       LoginSwitches{.operators_only = true}, false, LoginAnswer::Kind::RefusedWithReply,
       RegisteredLoginRejection::InvalidLogin, ""},
  };
  for (const auto& c : cases) {
    client_settings.allow_unregistered = !c.registered_only;
    auto outcome = login(c.attempt, LoginOptions{.switches = c.switches});
    ASSERT_TRUE(outcome.answer) << c.what;
    EXPECT_EQ(outcome.answer->kind, c.kind) << c.what;
    EXPECT_EQ(outcome.answer->rejection, c.code) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(outcome.reply_text(), c.text) << c.what;
    }
    EXPECT_TRUE(name_is_free(encoding::lowercase_chars(c.attempt.nick))) << c.what;
  }
  client_settings.allow_unregistered = true;
  // The console's name is refused as a duplicate after its endpoint line.
  const std::string written = diagnostics.str();
  const auto endpoint = written.find("KORVANE_LOGIN_ENDPOINT user=ADMIN ");
  ASSERT_NE(endpoint, std::string::npos) << written;
  EXPECT_NE(written.find(" result=duplicate\n", endpoint), std::string::npos) << written;
  // The unusable name is named in its refusal.
  EXPECT_NE(login(Attempt{.nick = "bad name!"}).reply_text().find("bad name!"), std::string::npos);
}

// A ban in force refuses with its reason; one whose time ran out is lifted by the very login it
// would have refused.
TEST_F(LoginPipelineTest, ALiveBanRefusesWithItsReasonAndAnExpiredOneIsLiftedFirst) {
  const auto ban = [&](std::string user, std::optional<std::int64_t> expires_at) {
    bans::NewBan made;
    made.id = db::random_uuid_v4().value();
    made.username = std::move(user);
    made.admin = "op";
    made.reason = "flooding";
    made.banned_at_utc = "2023-11-14T22:13:20Z";
    made.banned_at = 1'700'000'000;
    made.expires_at = expires_at;
    if (expires_at) made.expires_at_utc = "2023-11-14T22:13:30Z";
    ASSERT_TRUE(bans::insert_ban(db(), made).has_value());
  };
  ban("eve", std::nullopt);
  ban("frank", 1'700'000'010);
  auto banned = login(Attempt{.nick = "eve"});
  ASSERT_TRUE(banned.answer);
  EXPECT_EQ(banned.answer->kind, LoginAnswer::Kind::RefusedWithReply);
  EXPECT_EQ(banned.answer->rejection, RegisteredLoginRejection::InvalidLogin);
  EXPECT_NE(banned.reply_text().find("flooding"), std::string::npos) << banned.reply_text();
  EXPECT_TRUE(name_is_free("eve"));
  auto lifted = login(Attempt{.nick = "frank"});
  ASSERT_TRUE(lifted.answer);
  EXPECT_EQ(lifted.answer->kind, LoginAnswer::Kind::Accepted);
}

TEST_F(LoginPipelineTest, ARegisteredUserLogsInAtTheAccountsLevelAndAModeratorPassesTheOperatorSwitch) {
  const auto id = add_account("mod", "mod-pw", 2);
  auto outcome = login(Attempt{.nick = "Mod", .password = "mod-pw"}, LoginOptions{.switches = {.operators_only = true}});
  ASSERT_TRUE(outcome.answer);
  ASSERT_EQ(outcome.answer->kind, LoginAnswer::Kind::Accepted);
  auto entry = context.session_registry->snapshot_session(outcome.answer->accepted->registration->handle());
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->identity.level, 2);
  EXPECT_EQ((*entry)->identity.user_id, id);
  EXPECT_EQ((*entry)->identity.display_name, "Mod");
  EXPECT_TRUE((*entry)->identity.transfer_totals_observed);
}

TEST_F(LoginPipelineTest, ASecondLoginOfAHeldNameFromElsewhereIsADuplicateAndTheHolderIsTold) {
  auto first = login(Attempt{});
  ASSERT_EQ(first.answer->kind, LoginAnswer::Kind::Accepted);
  auto second = login(Attempt{.address = {198, 51, 100, 7}});
  ASSERT_TRUE(second.answer);
  EXPECT_EQ(second.answer->rejection, RegisteredLoginRejection::DuplicateUsername);
  EXPECT_NE(diagnostics.str().find("KORVANE_LOGIN_ENDPOINT user=alice ip=198.51.100.7"), std::string::npos)
      << diagnostics.str();
  // A User holding the name hears of the attempt as an empty 748.
  bool told = false;
  while (auto message = first.egress->try_take()) {
    for (const auto& frame : message->frames) told = told || type_of(frame) == 748;
  }
  EXPECT_TRUE(told);
}

TEST_F(LoginPipelineTest, AFullServerLetsOnlyAReconnectionFromTheSameAddressThrough) {
  auto settings = open_nap_settings::clone_open_nap_settings(*context.settings);
  settings.max_sessions = 1;
  context.settings = std::make_shared<const open_nap_settings::OpenNapSettings>(std::move(settings));
  auto first = login(Attempt{});
  ASSERT_EQ(first.answer->kind, LoginAnswer::Kind::Accepted);
  auto other = login(Attempt{.nick = "dave", .address = {198, 51, 100, 8}});
  ASSERT_TRUE(other.answer);
  EXPECT_EQ(other.answer->rejection, RegisteredLoginRejection::Infrastructure);
  EXPECT_NE(other.reply_text().find('1'), std::string::npos) << other.reply_text();
  // The same user from the same address gets past the full server; its own live session, which
  // never answered a liveness ping, then keeps the name.
  auto again = login(Attempt{});
  ASSERT_TRUE(again.answer);
  EXPECT_EQ(again.answer->rejection, RegisteredLoginRejection::DuplicateUsername);
  EXPECT_TRUE(name_is_free("dave"));
}

// With the share runtime running, an accepted login carries the user's share session, opened
// under the nickname's key for the committed entry; a runtime that is shutting down refuses the
// login, which then holds nothing.
TEST_F(LoginPipelineTest, TheLoginOpensTheUsersShareSessionOrIsRefusedWhenSharesCannotBeActivated) {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-login-shares-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  auto repository = shares::open_share_repository(dir / "shares.sqlite", shares::share_schema_statements());
  ASSERT_TRUE(repository);
  auto started = rt::block_on(runtime, shares::start_share_runtime(runtime, *repository, {}));
  ASSERT_TRUE(started);
  context.share_runtime = *started;

  auto outcome = login(Attempt{.nick = "Alice"});
  ASSERT_TRUE(outcome.answer);
  ASSERT_EQ(outcome.answer->kind, LoginAnswer::Kind::Accepted);
  const auto& accepted = *outcome.answer->accepted;
  ASSERT_TRUE(accepted.share_session);
  EXPECT_EQ(accepted.share_session->owner_key(), "alice");
  EXPECT_EQ(accepted.share_session->session(), accepted.registration->handle());
  EXPECT_TRUE(accepted.share_session->registered());
  ASSERT_TRUE(shares::end_share_session(*accepted.share_session));

  shares::begin_share_shutdown(**started);
  auto refused = login(Attempt{.nick = "bob"});
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ(refused.answer->kind, LoginAnswer::Kind::Refused);
  EXPECT_EQ(refused.answer->rejection, RegisteredLoginRejection::Infrastructure);
  EXPECT_TRUE(name_is_free("bob"));
  EXPECT_NE(diagnostics.str().find("KORVANE_SHARE_SESSION_ACTIVATION_FAILED"), std::string::npos);
  EXPECT_EQ(rt::block_on(runtime, shares::stop_share_writer(*started)), std::nullopt);
  context.share_runtime.reset();
  outcome.answer.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TEST_F(LoginPipelineTest, ALoginWhoseSessionWentAwayLeavesNoEntry) {
  auto outcome = login(Attempt{}, {}, /*session_gone=*/true);
  EXPECT_FALSE(outcome.answer);
  EXPECT_TRUE(name_is_free("alice"));
  EXPECT_EQ(context.session_registry->count_indexed_sessions_excluding_console().value_or(99), 0u);
}

// The message of the day at login shows the level's display name, the console user's name and
// the share limits of the client-protocol settings.
TEST_F(LoginPipelineTest, TheWelcomeMessageOfTheDayShowsLevelNameConsoleNameAndShareLimits) {
  client_settings.motd = "$user$ is $level$; console $console$; share at least $minshare$";
  client_settings.share_limits.min_share = "10";
  auto outcome = login(Attempt{});
  ASSERT_EQ(outcome.answer->kind, LoginAnswer::Kind::Accepted);
  const auto& body = outcome.answer->accepted->welcome.third;
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(payload(body[0]), "alice is User; console Admin; share at least 10");
}

}  // namespace login_pipeline_test
}  // namespace korvane::login_pipeline

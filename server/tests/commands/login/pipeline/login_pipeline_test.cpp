#include "commands/login/pipeline/login_pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "../../../storage/accounts/account_test_fixture.hpp"
#include "settings/access_rules/access_rule_store.hpp"
#include "state/client_stats/client_stats.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "commands/operator_notices/bans/ban_reflection.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "settings/record/settings_construction.hpp"
#include "protocol/text/catalog.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/context/context_construction.hpp"
#include "state/context/context_installers.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "shares/runtime/share_session.hpp"

namespace korvane::login_pipeline {
namespace login_pipeline_test {

using open_nap_session::LoginAnswer;
using open_nap_session::RegisteredLoginRejection;

// What one login attempt sends.
struct Attempt {
  std::string nick = "alice";
  std::string password = "pw-alice";
  std::string client = "nap v1.0";
  std::uint16_t data_port = 6699;
  std::array<std::uint8_t, 4> address{192, 0, 2, 10};
  bool utf8 = true;
};

// What the session got: the answer (none when the login was abandoned) and its egress queue.
struct Outcome {
  std::optional<LoginAnswer> answer;
  std::optional<session_registry::EgressReceiver> egress;

  std::string reply_text() const {
    if (!answer || !answer->reply) return {};
    return std::string(answer->reply->view().substr(4));
  }
};

class LoginPipelineTest : public accounts::testing::AccountStoreTest {
 protected:
  void SetUp() override {
    AccountStoreTest::SetUp();
    runtime_bootstrap::SessionRuntimeContextInputs inputs;
    inputs.session_registry = session_registry::SessionRegistry::create();
    inputs.server_name = "nap.example";
    inputs.frame_limit = 2048;
    inputs.locale = protocol_text::ProtocolLocale::En;
    auto built = runtime_bootstrap::new_session_runtime_context(std::move(inputs));
    ASSERT_TRUE(built);
    context = runtime_bootstrap::with_primary_component(std::move(*built), db(), nullptr);
    auto auth = login_auth::LoginAuthService::create(db(), 2, 2);
    ASSERT_TRUE(auth);
    context = runtime_bootstrap::with_late_command_handle(std::move(context), *auth);
    auto settings = open_nap_settings::default_open_nap_settings("nap.example");
    ASSERT_TRUE(settings);
    context.settings = std::make_shared<const open_nap_settings::OpenNapSettings>(std::move(*settings));
    // No reconnect cooldown: several refusals from one address follow each other here.
    open_nap_settings::set_login_rate_cell(*context.cells.login_rate,
                                           open_nap_settings::LoginRateLimits{3, 0, false});

    handlers.notices.registry = context.session_registry;
    handlers.notices.console_nick = context.cells.console_username;
    handlers.notices.server_name = "nap.example";
    handlers.notices.max_payload = 2048;
    handlers.lookup.registry = context.session_registry;
    handlers.lookup.directory = context.remote_users;
    handlers.lookup.console_nick = context.cells.console_username;
    handlers.lookup.max_payload = 2048;
    handlers.reconnect_window = std::make_shared<login::RecentAddressWindow>();
    handlers.login_rate_limits = context.cells.login_rate;
    client_settings.allow_unregistered = true;
    client_settings.unregistered_level = 1;
    client_settings.motd = "Welcome, $user$\nsecond line";
  }

  // Runs one login to its end, with the session's answer queue kept open (or closed first).
  Outcome login(const Attempt& attempt, LoginOptions options = {}, bool session_gone = false) {
    auto channel = session_registry::create_client_egress(64000);
    auto [answers, answer_receiver] = rt::mpsc::bounded<LoginAnswer>(1);
    auto request = std::make_shared<open_nap_session::LoginRequest>(channel.egress, std::move(answers));
    request->settings.settings = client_settings;
    request->message.nick = protocol::Bytes::copy_of(attempt.nick);
    request->message.password = protocol::SecretBytes(protocol::Bytes::copy_of(attempt.password));
    request->message.client = protocol::Bytes::copy_of(attempt.client);
    request->message.port = attempt.data_port;
    request->message.speed = 3;
    request->record.local_address.port = 8888;
    request->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    request->session_id[15] = ++sessions;
    request->utf8 = attempt.utf8;
    open_nap_session::SessionCommand command;
    command.kind = open_nap_session::SessionCommandKind::Login;
    command.client_address.ip.bytes = {attempt.address[0], attempt.address[1], attempt.address[2], attempt.address[3]};
    command.client_address.port = 40000;
    command.login = std::move(request);
    if (session_gone) {
      auto dropped = std::move(answer_receiver);
    }
    options.diagnostics = &diagnostics;
    rt::block_on(runtime, execute_login_command(std::make_shared<const runtime_bootstrap::SessionRuntimeContext>(context),
                                                handlers, std::move(command), nullptr, options));
    Outcome outcome;
    if (!session_gone) {
      auto received = answer_receiver.try_recv();
      if (received) outcome.answer = std::move(*received);
    }
    outcome.egress.emplace(std::move(channel.receiver));
    return outcome;
  }

  // The access rules read from the test's database, and one rule in them.
  void install_access_rules() {
    context = runtime_bootstrap::with_access_rules(
        std::move(context), std::make_shared<const access_rules::LoginAccessRules>(access_rules::LoginAccessRules{db(), {}}));
  }
  // Written through the database's writer, as the store writes them: a login that follows sees them.
  void add_access_rule(std::string_view value, std::string_view kind, std::string_view action, bool enabled = true) {
    auto writer = db().writer();
    ASSERT_TRUE(writer.has_value());
    auto added = db::execute_statement(
        writer->connection(), "INSERT INTO access_control_rules (value, kind, action, enabled) VALUES (?1, ?2, ?3, ?4)",
        {value, kind, action, enabled ? 1 : 0});
    ASSERT_TRUE(added.has_value());
  }
  void remove_access_rules() {
    auto writer = db().writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(db::execute_batch(writer->connection(), "DELETE FROM access_control_rules").has_value());
  }

  // Whether the nickname can be reserved now: nothing of a login holds it.
  bool name_is_free(std::string_view key) {
    session_registry::SessionId probe{};
    probe.bytes[0] = 0xEE;
    probe.bytes[15] = ++sessions;
    auto reserved = context.session_registry->reserve_session(key, probe);
    if (!reserved) return false;
    (void)context.session_registry->unregister_session(*reserved, false);
    return true;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  runtime_bootstrap::SessionRuntimeContext context;
  login_handlers::LoginHandlerContext handlers;
  open_nap_settings::ClientProtocolSettings client_settings;
  std::ostringstream diagnostics;
  std::uint8_t sessions = 0;
};

std::string payload(const protocol::Bytes& frame) { return std::string(frame.view().substr(4)); }
std::uint16_t type_of(const protocol::Bytes& frame) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.view()[2]) |
                                    (static_cast<std::uint8_t>(frame.view()[3]) << 8));
}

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
  const std::string wrong_password = payload(context.canned->wrong_password_rejection);
  Case cases[] = {
      {"wrong password", Attempt{.nick = "bob", .password = "nope"}, {}, false,
       LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::WrongPassword, wrong_password},
      {"unregistered name on a members-only server", Attempt{.nick = "carol"}, {}, true,
       LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::AccountNotFound,
       payload(context.canned->unregistered_auth_rejection)},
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

// The frames of one reply, in order: each its type and payload.
std::vector<std::pair<std::uint16_t, std::string>> reply_frames(const Outcome& outcome) {
  std::vector<std::pair<std::uint16_t, std::string>> frames;
  if (!outcome.answer || !outcome.answer->reply) return frames;
  std::string_view rest = outcome.answer->reply->view();
  while (rest.size() >= 4) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<std::uint8_t>(rest[i])); };
    const std::size_t length = byte(0) | (byte(1) << 8);
    const auto type = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
    frames.emplace_back(type, std::string(rest.substr(4, length)));
    rest.remove_prefix(std::min(rest.size(), 4 + length));
  }
  return frames;
}

// The payloads of the 404 notices waiting in a session's queue that contain `needle`.
std::vector<std::string> notices_containing(Outcome& session, std::string_view needle) {
  std::vector<std::string> found;
  while (auto message = session.egress->try_take()) {
    for (const auto& frame : message->frames) {
      if (type_of(frame) == 404 && payload(frame).find(needle) != std::string::npos) found.push_back(payload(frame));
    }
  }
  return found;
}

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

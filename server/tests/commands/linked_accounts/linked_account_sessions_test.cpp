#include "commands/linked_accounts/linked_account_sessions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../links/privileged_broadcast/recording_link_broadcaster.hpp"
#include "../operator_notices/operator_notices_test_support.hpp"
#include "../../storage/db/temp_database.hpp"
#include "base/security/credential_form.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::linked_accounts {
namespace {

using session_registry::EgressMessage;

// The level wallops the links were handed, as "category|text".
class WallopLinks : public privileged_link_broadcast::testing::RecordingLinkBroadcaster {
 public:
  rt::Awaitable<bool> relay_remote_wallop(std::uint8_t category, std::string text) override {
    wallops.push_back(std::to_string(category) + "|" + text);
    co_return true;
  }
  std::vector<std::string> wallops;
};

class LinkedAccountSessionsTest : public operator_notices::testing::OnlineSessions {
 protected:
  // A session of `key` that logged in with the password "pw".
  void logged_in(const std::string& key, std::uint8_t n, std::uint8_t level) {
    using namespace session_registry::testing;
    auto identity = identity_of(key, level, account(static_cast<std::uint8_t>(key[0])));
    identity.ipv4_field = {1, 192, 0, 2, n};
    commit_online(n, std::move(identity), protocol::SecretBytes(std::string_view("pw")), ipv4(192, 0, 2, n), 64000);
  }

  accounts::LinkedRegisteredAccount record(std::string_view password, std::int64_t level) {
    accounts::LinkedRegisteredAccount r;
    r.account.username = "bob";
    r.account.level = level;
    r.account.credential = security::slavanap_encode_password(password);
    r.origin_server = "peer.example";
    return r;
  }

  static accounts::LinkedAccountSyncAnswer affected(bool credential_changed = false) {
    accounts::LinkedAccountSyncAnswer answer;
    answer.applied = true;
    answer.sessions_affected = true;
    answer.credential_changed = credential_changed;
    answer.account = session_registry::testing::account('b');
    return answer;
  }

  LinkedAccountSessions align(accounts::LinkedRegisteredAccount r, accounts::LinkedAccountSyncAnswer answer) {
    LinkedAccountSessionsContext c;
    c.notices = context();
    c.record_address = [this](const std::array<std::uint8_t, 4>& address) { recorded.push_back(address); };
    c.links = privileged_link_broadcast::LinkHandoverContext{.slot = slot, .diagnostics = {}};
    return rt::block_on(runtime_, align_sessions_with_linked_account(std::move(c), std::move(r), std::move(answer)));
  }

  // One record from a link with `password` and `last_seen` through the account store, the
  // relay going to the broadcaster in `relay_slot` (the fixture's when none is given).
  LinkedAccountApplied apply_from_link(std::shared_ptr<const login_auth::LoginAuthService> store,
                                       std::string_view password, std::int64_t last_seen,
                                       accounts::LinkedAccountGate gate,
                                       std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> relay_slot = {},
                                       privileged_link_broadcast::HandoverDiagnostics diagnostics = {}) {
    LinkedAccountSessionsContext c;
    c.notices = context();
    c.links = privileged_link_broadcast::LinkHandoverContext{.slot = relay_slot ? relay_slot : slot,
                                                             .diagnostics = std::move(diagnostics)};
    auto r = record(password, 2);
    r.account.last_seen = last_seen;
    r.account.credential_is_slavanap = true;
    return rt::block_on(runtime_, apply_linked_registered_account(std::move(c), std::move(store), std::move(r), gate));
  }

  // The frames of the last-message items queued on session n.
  std::vector<std::string> final_notices(std::uint8_t n) {
    std::vector<std::string> payloads;
    while (auto message = receivers[n - 1]->try_take()) {
      if (message->kind != EgressMessage::Kind::FramesThenClose) continue;
      for (const auto& frame : message->frames) payloads.emplace_back(frame.view().substr(4));
    }
    return payloads;
  }

  rt::Runtime runtime_;
  std::shared_ptr<WallopLinks> links = std::make_shared<WallopLinks>();
  std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> slot = [this] {
    auto s = std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>();
    (void)s->with([this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
    return s;
  }();
  std::vector<std::array<std::uint8_t, 4>> recorded;
};

TEST_F(LinkedAccountSessionsTest, NothingToDoWithoutAffectedSessionsOrWhenOffline) {
  online("carol", 1, {.level = 2});
  accounts::LinkedAccountSyncAnswer untouched;
  untouched.applied = true;
  EXPECT_EQ(align(record("pw", 2), untouched), LinkedAccountSessions::NotAffected);
  EXPECT_EQ(align(record("pw", 2), affected()), LinkedAccountSessions::NotOnline);
  EXPECT_TRUE(taken(1).empty());
}

// Another password on the account, or a replaced one, ends every session of the user with the
// server's kick text; the sessions of other users stay.
TEST_F(LinkedAccountSessionsTest, APasswordThatNoLongerMatchesThrowsTheUserOut) {
  struct Case {
    const char* name;
    std::string_view password;
    bool credential_changed;
  };
  const std::vector<Case> cases{{"other password", "new", false}, {"password replaced", "pw", true}};
  for (const Case& c : cases) {
    receivers.clear();
    registry = session_registry::SessionRegistry::create();
    recorded.clear();
    logged_in("bob", 1, 1);
    logged_in("bob", 2, 1);
    online("carol", 3, {.level = 2});
    EXPECT_EQ(align(record(c.password, 1), affected(c.credential_changed)), LinkedAccountSessions::ThrownOut)
        << c.name;
    EXPECT_EQ(final_notices(1), std::vector<std::string>{"You were killed by server peer.example."}) << c.name;
    EXPECT_EQ(final_notices(2), std::vector<std::string>{"You were killed by server peer.example."}) << c.name;
    EXPECT_TRUE(taken(3).empty()) << c.name;
    EXPECT_EQ(recorded.size(), 2u) << c.name;
  }
  EXPECT_TRUE(links->wallops.empty());
}

// A matching password takes the account's higher level: the user reads its own text, the
// operators (not the user) the level notice, and the links get the level wallop.
TEST_F(LinkedAccountSessionsTest, AMatchingPasswordRaisesTheLevelWithItsNotices) {
  logged_in("bob", 1, 1);
  online("carol", 2, {.level = 2});
  EXPECT_EQ(align(record("pw", 2), affected()), LinkedAccountSessions::LevelRaised);
  EXPECT_EQ(taken(1), std::vector<std::string>{"Server peer.example set your user level to Moderator (2)."});
  EXPECT_EQ(taken(2), std::vector<std::string>{"peer.example set bob to level 2 (Moderator)"});
  EXPECT_EQ(links->wallops, std::vector<std::string>{"7|peer.example set bob to level 2 (Moderator)"});

  // The same account again changes nothing and tells nobody.
  EXPECT_EQ(align(record("pw", 2), affected()), LinkedAccountSessions::Unchanged);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(taken(2).empty());
  EXPECT_EQ(links->wallops.size(), 1u);
  EXPECT_TRUE(lines.empty());
}

// A level a link's initial exchange replaced in the network's order is the account's level,
// lower or higher: every session takes it and the user and the operators read it, while the
// links hear no wallop (each server the exchange reaches tells its own). A record that keeps the
// stored password never throws the user out for the password it carries.
TEST_F(LinkedAccountSessionsTest, AnExchangedLevelIsTakenLowerOrHigher) {
  struct Case {
    const char* name;
    std::uint8_t before;
    std::int64_t after;
    LinkedAccountSessions outcome;
    const char* own_text;
  };
  const Case cases[] = {
      {"lowered", 3, 1, LinkedAccountSessions::LevelLowered, "Server peer.example set your user level to User (1)."},
      {"raised", 1, 2, LinkedAccountSessions::LevelRaised, "Server peer.example set your user level to Moderator (2)."},
  };
  for (const Case& c : cases) {
    receivers.clear();
    registry = session_registry::SessionRegistry::create();
    links->wallops.clear();
    logged_in("bob", 1, c.before);
    logged_in("bob", 2, c.before);
    auto answer = affected();
    answer.level_replaced = true;
    auto r = record("another", c.after);
    r.keep_password = true;
    EXPECT_EQ(align(std::move(r), answer), c.outcome) << c.name;
    EXPECT_EQ(taken(1), std::vector<std::string>{c.own_text}) << c.name;
    EXPECT_EQ(taken(2), std::vector<std::string>{c.own_text}) << c.name;
    for (const std::uint8_t n : {1, 2}) {
      auto sessions = registry->lookup_user_sessions("bob");
      ASSERT_TRUE(sessions) << c.name;
      for (const auto& session : *sessions) EXPECT_EQ(session.identity.level, c.after) << c.name << " " << int(n);
    }
    EXPECT_TRUE(links->wallops.empty()) << c.name;
  }
}

// The whole record from a link, over a real account store: a new Moderator account for a user
// online here with the same password raises the session; a newer record with another password
// then throws it out; a closed gate does nothing at all.
TEST_F(LinkedAccountSessionsTest, ARecordFromALinkIsStoredThenCarriedOverToTheSessions) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database.has_value());
  std::shared_ptr<const login_auth::LoginAuthService> store = login_auth::LoginAuthService::create(*database, 1, 1).value();
  logged_in("bob", 1, 1);
  online("carol", 2, {.level = 2});
  auto apply = [&](std::string_view password, std::int64_t last_seen, accounts::LinkedAccountGate gate) {
    return apply_from_link(store, password, last_seen, gate);
  };
  constexpr accounts::LinkedAccountGate kOpen{.sync_registered = true, .accept_remote_users = false};

  const auto closed = apply("pw", 10, accounts::LinkedAccountGate{});
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.sessions, LinkedAccountSessions::NotAffected);

  const auto raised = apply("pw", 10, kOpen);
  EXPECT_EQ(raised.status, 1);
  EXPECT_EQ(raised.sessions, LinkedAccountSessions::LevelRaised);
  EXPECT_EQ(taken(1), std::vector<std::string>{"Server peer.example set your user level to Moderator (2)."});

  const auto older = apply("pw", 5, kOpen);
  EXPECT_EQ(older.status, 2);
  EXPECT_TRUE(older.relay.has_value());

  const auto replaced = apply("new", 20, kOpen);
  EXPECT_EQ(replaced.status, 1);
  EXPECT_EQ(replaced.sessions, LinkedAccountSessions::ThrownOut);
  EXPECT_EQ(final_notices(1), std::vector<std::string>{"You were killed by server peer.example."});
}

// What the store answers to pass on goes to the link broadcaster, and the broadcaster's answer
// decides the status: none installed relays nothing, a refusal is status 4 with its line. The
// store hands back its own newer copy for an older record, and passes a replaced password on.
TEST_F(LinkedAccountSessionsTest, TheStoresRelayRecordGoesToTheLinksAndTheirAnswerIsTheStatus) {
  enum class Relay { Absent, Refusing, Accepting };
  struct Case {
    const char* name;
    Relay relay;
    std::uint8_t older_status;
    std::vector<std::string> relayed;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"no broadcaster", Relay::Absent, 2, {}, {}},
      {"refused",
       Relay::Refusing,
       4,
       {"account|bob|2|10"},
       {"KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error=RuntimeUnavailable"}},
      {"accepted", Relay::Accepting, 2, {"account|bob|2|10"}, {}},
  };
  constexpr accounts::LinkedAccountGate kOpen{.sync_registered = true, .accept_remote_users = false};
  for (const Case& c : cases) {
    db::testing::TempDatabase temp;
    auto database = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(database.has_value());
    std::shared_ptr<const login_auth::LoginAuthService> store =
        login_auth::LoginAuthService::create(*database, 1, 1).value();
    auto broadcaster = std::make_shared<WallopLinks>();
    if (c.relay == Relay::Refusing) {
      broadcaster->fail_with = privileged_link_broadcast::LinkBroadcastError::RuntimeUnavailable;
    }
    auto relay_slot = std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>();
    if (c.relay != Relay::Absent) {
      (void)relay_slot->with(
          [&](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = broadcaster; });
    }
    std::vector<std::string> handover_lines;
    auto apply = [&](std::string_view password, std::int64_t last_seen) {
      return apply_from_link(store, password, last_seen, kOpen, relay_slot,
                             [&](std::string_view line) { handover_lines.emplace_back(line); });
    };

    const auto created = apply("pw", 10);
    EXPECT_EQ(created.status, 1) << c.name;
    EXPECT_FALSE(created.relay.has_value()) << c.name;
    EXPECT_TRUE(broadcaster->relayed.empty()) << c.name;

    const auto older = apply("pw", 5);
    EXPECT_EQ(older.status, c.older_status) << c.name;
    EXPECT_EQ(broadcaster->relayed, c.relayed) << c.name;
    EXPECT_EQ(handover_lines, c.lines) << c.name;
  }
}

TEST_F(LinkedAccountSessionsTest, AReplacedPasswordIsPassedOnToTheLinks) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database.has_value());
  std::shared_ptr<const login_auth::LoginAuthService> store =
      login_auth::LoginAuthService::create(*database, 1, 1).value();
  constexpr accounts::LinkedAccountGate kOpen{.sync_registered = true, .accept_remote_users = false};
  EXPECT_EQ(apply_from_link(store, "pw", 10, kOpen).status, 1);
  EXPECT_EQ(apply_from_link(store, "new", 20, kOpen).status, 1);
  EXPECT_EQ(links->relayed, std::vector<std::string>{"account|bob|2|20"});
}

}  // namespace
}  // namespace korvane::linked_accounts

// Over two real servers: a server with registered accounts and a ban links to a fresh server
// with the default link settings (accounts and bans shared), whichever of the two dials. The
// fresh server's state names none of them, and removes none: after the link has formed, the
// accounts still log in only with their passwords, at their levels, and the ban still holds,
// on the server that made them and on the fresh one, which got them. Each server's operator
// account (the fresh one's only account) stays on its own server and reaches the other.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "data_roots/served_password_hashes.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_account_keeping_end_to_end {

using namespace test_helpers;

constexpr auto kWait = std::chrono::seconds(60);

struct StoredAccount {
  const char* name;
  const char* password;
  std::uint8_t level;
};
constexpr StoredAccount kAccounts[] = {{"carol", "carol-secret", 1}, {"mod", "mod-secret", 2}};
constexpr std::string_view kBanned = "mallory";

class LinkedAccountKeepingTest : public LinkedPairFixture {
 protected:
  // The server's first answer to a login of the name with the password.
  static std::optional<LoopbackFrame> login_answer(PairServer& server, std::string_view nick,
                                                   std::string_view password) {
    LoopbackFrameConnection client(server.ip, server.port());
    if (!client.send(2, client_login_payload(nick, password))) return std::nullopt;
    return client.next(std::chrono::seconds(10));
  }

  static std::string registered_level(const PairServer& server, std::string_view name) {
    return registered_level_of(server.root, name);
  }

  // C holds the accounts and the ban, D nothing of its own but its operator; `c_dials` says which
  // of the two dials. Returns once the link has formed and each side has applied the other's state.
  void link_stocked_and_fresh(bool c_dials) {
    const Rows stock = [](const db::MainDatabase& database) {
      for (const StoredAccount& account : kAccounts) store_account(database, account.name, account.password, account.level);
      store_user_ban(database, kBanned);
    };
    const Rows none = [](const db::MainDatabase&) {};
    ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
      add_link_row(database, listener.ip, listener.port(), true, "pair-secret");
      (c_dials ? stock : none)(database);
    }));
    ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
      add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
      (c_dials ? none : stock)(database);
    }));
    ASSERT_NO_FATAL_FAILURE(serve(listener));
    ASSERT_NO_FATAL_FAILURE(serve(dialer));
    ASSERT_TRUE(dialer_linked()) << both_stderr();
    PairServer& c = c_dials ? dialer : listener;
    PairServer& d = c_dials ? listener : dialer;
    // Each side has committed the other's state once it shows the other's operator online.
    for (auto [here, there] : {std::pair{&c, &d}, std::pair{&d, &c}}) {
      LoopbackFrameConnection asker(here->ip, here->port());
      ASSERT_TRUE(asker.send(2, client_login_payload("asker-" + here->observer_name)));
      const auto ack = asker.next(std::chrono::seconds(10));
      ASSERT_TRUE(ack && ack->type == 3) << here->process->err_text();
      ASSERT_TRUE(whois_until(asker, there->observer_name, 604, kWait)) << both_stderr();
    }
    // D's copy is written by the same commit as the users it shows; read until it is there.
    for (const StoredAccount& account : kAccounts) {
      EXPECT_TRUE(registered_level_within(d.root, account.name, std::to_string(account.level), kWait))
          << account.name << "\n" << both_stderr();
    }
  }

  void expect_accounts_and_ban_kept(bool c_dials) {
    PairServer& c = c_dials ? dialer : listener;
    PairServer& d = c_dials ? listener : dialer;
    for (PairServer* server : {&c, &d}) {
      const std::string side = server == &c ? "C" : "D";
      for (const StoredAccount& account : kAccounts) {
        EXPECT_EQ(registered_level(*server, account.name), std::to_string(account.level)) << side << " " << account.name;
        const auto wrong = login_answer(*server, account.name, "not-the-password");
        ASSERT_TRUE(wrong.has_value()) << side;
        EXPECT_EQ(wrong->type, 0) << side << " " << account.name << ": " << wrong->payload;
      }
      const auto banned = login_answer(*server, kBanned, "any-password");
      ASSERT_TRUE(banned.has_value()) << side;
      EXPECT_EQ(banned->type, 0) << side << ": " << banned->payload;
      // Each operator's account, made on its own server, stays there and reaches the other.
      for (const PairServer* made_on : {&dialer, &listener}) {
        EXPECT_EQ(registered_level(*server, made_on->observer_name), "4") << side << " " << made_on->observer_name;
      }
    }
    // One right password on each side: both names are registered network-wide, so each logs in once.
    const auto carol = login_answer(c, kAccounts[0].name, kAccounts[0].password);
    ASSERT_TRUE(carol.has_value());
    EXPECT_EQ(carol->type, 3) << carol->payload;
    const auto mod = login_answer(d, kAccounts[1].name, kAccounts[1].password);
    ASSERT_TRUE(mod.has_value());
    EXPECT_EQ(mod->type, 3) << mod->payload;
  }
};

TEST_F(LinkedAccountKeepingTest, AServerThatDialsAFreshOneKeepsItsAccountsAndBanAndSharesThem) {
  ASSERT_NO_FATAL_FAILURE(link_stocked_and_fresh(true));
  expect_accounts_and_ban_kept(true);
}

TEST_F(LinkedAccountKeepingTest, AServerAFreshOneDialsKeepsItsAccountsAndBanAndSharesThem) {
  ASSERT_NO_FATAL_FAILURE(link_stocked_and_fresh(false));
  expect_accounts_and_ban_kept(false);
}

}  // namespace linked_account_keeping_end_to_end
}  // namespace korvane::end_to_end

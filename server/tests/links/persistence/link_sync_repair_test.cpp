#include "links/persistence/link_sync_repair.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::testing::TempDatabase;

// How an account came to be as it is before the start, and whether the repair registers it.
enum class Past { Registered, ClearedAfterALogin, ClearedWithARecoveryAddress, ClearedNeverSeen, Removed, RemovedAfterALogin };

TEST(LinkSyncRepairTest, OnlyAccountsThatNoRemovalMadeAbsentAreRegisteredAgain) {
  struct Case {
    const char* name;
    Past past;
    bool present_after;
  };
  const std::vector<Case> cases{
      {"registered", Past::Registered, true},
      {"cleared-after-login", Past::ClearedAfterALogin, true},
      {"cleared-with-address", Past::ClearedWithARecoveryAddress, true},
      {"cleared-never-seen", Past::ClearedNeverSeen, false},  // cannot be told from a removal
      {"removed", Past::Removed, false},
      {"removed-after-login", Past::RemovedAfterALogin, false},
  };
  TempDatabase temp;
  const db::MainDatabase database = db::schema::open_main_database(temp.path()).value();
  db::Connection connection = temp.connect();
  const auto run = [&](std::string_view sql, const accounts::AccountId& id) {
    const db::BlobView blob{std::span<const std::uint8_t>(id)};
    ASSERT_TRUE(db::execute_statement(connection, sql, {blob}).has_value()) << sql;
  };
  constexpr std::string_view kLoggedIn =
      "INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at) VALUES (?1, 0.5, 0, 1)";
  constexpr std::string_view kAddress =
      "INSERT INTO account_recovery_emails (user_id, address, updated_at, updated_by) VALUES (?1, "
      "'someone@example.com', 1, 'op')";
  // What the sync of earlier builds did to an account the peer's list left out.
  constexpr std::string_view kClearedByALink = "UPDATE registration_presence SET present = 0 WHERE user_id = ?1";
  for (const Case& c : cases) {
    accounts::AccountWrite write;
    write.level = 1;
    write.username = c.name;
    write.credential = protocol::SecretBytes("secret-0123456789");
    write.created_by = "op";
    write.last_set_by = "op";
    write.new_id = db::random_uuid_v4().value();
    auto id = accounts::register_or_update_account(database, write);
    ASSERT_TRUE(id.has_value()) << c.name;
    switch (c.past) {
      case Past::Registered: run(kLoggedIn, *id); break;
      case Past::ClearedAfterALogin: run(kLoggedIn, *id); run(kClearedByALink, *id); break;
      case Past::ClearedWithARecoveryAddress: run(kAddress, *id); run(kClearedByALink, *id); break;
      case Past::ClearedNeverSeen: run(kClearedByALink, *id); break;
      case Past::Removed: ASSERT_TRUE(accounts::unregister_account(database, *id).has_value()); break;
      case Past::RemovedAfterALogin:
        run(kLoggedIn, *id);
        run(kAddress, *id);
        ASSERT_TRUE(accounts::unregister_account(database, *id).has_value());
        break;
    }
  }
  auto repaired = restore_link_cleared_registrations(database);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().debug_string();
  EXPECT_EQ(repaired->restored, 2u);
  EXPECT_EQ(repaired->undecided, 3u);
  EXPECT_EQ(repaired->undecided_names,
            (std::vector<std::string>{"cleared-never-seen", "removed", "removed-after-login"}));
  for (const Case& c : cases) {
    EXPECT_EQ(db::testing::count(connection, "SELECT present FROM registration_presence JOIN users ON id = user_id "
                                             "WHERE username_key = '" + std::string(c.name) + "'"),
              c.present_after ? 1 : 0)
        << c.name;
  }
  // The next start finds nothing to do.
  auto again = restore_link_cleared_registrations(database);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->restored, 0u);
  EXPECT_EQ(again->undecided, 3u);
}

}  // namespace
}  // namespace korvane::server_link_persistence

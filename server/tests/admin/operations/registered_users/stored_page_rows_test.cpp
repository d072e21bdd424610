// The registered-user rows that the storage triggers keep, against the join they stand for:
// after each kind of write to each of the six tables, the stored rows equal the view's, and the
// keyset page (read from the stored rows) equals, row for row, the username-ordered page, which
// the join still reads.

#include <sstream>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/operations/registered_users/registered_users_page.hpp"
#include "registered_users_fixture.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::registered_users {
namespace {
// Named too: the test files of this folder are compiled as one unit.
namespace stored_rows {

using db::testing::count;
using db::testing::TempDatabase;
using testing::TestAccount;
using Direction = RegisteredUsersDirection;

constexpr std::int64_t kNow = 100 * 86400;

// The ids of the accounts below: 16 copies of the byte.
constexpr std::string_view kAnn = "x'01010101010101010101010101010101'";
constexpr std::string_view kBrien = "x'02020202020202020202020202020202'";
constexpr std::string_view kCy = "x'03030303030303030303030303030303'";
constexpr std::string_view kDee = "x'04040404040404040404040404040404'";
constexpr std::string_view kEve = "x'05050505050505050505050505050505'";

std::string with_ids(std::string sql) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"$ANN", kAnn}, {"$BRIEN", kBrien}, {"$CY", kCy}, {"$DEE", kDee}, {"$EVE", kEve}};
  for (const auto& [name, id] : names) {
    for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name)) {
      sql.replace(at, name.size(), id);
    }
  }
  return sql;
}

class StoredPageRowsTest : public ::testing::Test {
 protected:
  StoredPageRowsTest() : database_(db::schema::open_main_database(temp_.path()).value()) {
    db::Connection c = temp_.connect();
    testing::insert_account(c, TestAccount{.id_byte = 1,
                                           .username = "Ann",
                                           .level = 2,
                                           .balance = 12,
                                           .friend_account = true,
                                           .last_ipv4 = 1 | (2 << 8) | (3 << 16) | (4 << 24),
                                           .last_ipv6 = "::1",
                                           .last_seen = 1704164645,
                                           .state_bits = 9,
                                           .downloads = 5,
                                           .uploads = 6,
                                           .password_ciphertext = std::vector<std::uint8_t>{0, 0xff, 0x10},
                                           .rate = TestAccount::Rate{0.5, 1, kNow - 86400}});
    testing::insert_account(c, TestAccount{.id_byte = 2, .username = "O'Brien", .last_ipv6 = "it''s"});
    testing::insert_account(c, TestAccount{.id_byte = 3, .username = "Cy", .present = false});
    testing::insert_account(c, TestAccount{.id_byte = 4, .username = "Dee"});
  }

  // `fails`: the write leaves an account that neither read accepts.
  void expect_same_as_join(const std::string& label, bool fails) {
    SCOPED_TRACE(label);
    db::Connection c = temp_.connect();
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_rows EXCEPT SELECT * FROM "
                       "registered_user_fields)"),
              0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_fields EXCEPT SELECT * FROM "
                       "registered_user_rows)"),
              0);
    auto stored = read_registered_users_page_at(database_, std::nullopt, 100, std::nullopt,
                                                {"", Direction::Keyset}, kNow, diagnostics_);
    auto joined = read_registered_users_page_at(database_, std::nullopt, 100, std::nullopt,
                                                {"username", Direction::Ascending}, kNow, diagnostics_);
    ASSERT_EQ(joined.has_value(), !fails) << (joined ? "read" : joined.error().debug_string());
    ASSERT_EQ(stored.has_value(), !fails) << (stored ? "read" : stored.error().debug_string());
    if (!stored) {
      EXPECT_EQ(stored.error().kind(), joined.error().kind());
      return;
    }
    EXPECT_EQ(stored->total, joined->total);
    EXPECT_EQ(stored->revision, joined->revision);
    ASSERT_EQ(stored->rows.size(), joined->rows.size());
    for (std::size_t i = 0; i < stored->rows.size(); ++i) {
      EXPECT_EQ(stored->rows[i], joined->rows[i]) << stored->rows[i].username;
    }
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  std::ostringstream diagnostics_;
};

TEST_F(StoredPageRowsTest, EveryWriterKeepsTheRowsOfTheJoin) {
  const struct {
    std::string_view what;
    std::string_view sql;
    bool fails = false;
  } writes[] = {
      {"the accounts as inserted", "SELECT 1"},
      {"users insert, with its presence and points",
       "INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind, "
       "level, enabled, created_at, updated_at, created_by) VALUES ($EVE, 'Eve', 'eve', 1, 'x', 'normal', 1, "
       "1, 0, 0, ''); INSERT INTO registration_presence (user_id, present) VALUES ($EVE, 1); "
       "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES ($EVE, 3, 'x'); "
       "INSERT INTO user_link_sync (user_id, created, created_by, last_set_by) VALUES ($EVE, 0, '', '')"},
      {"users rename", "UPDATE users SET username = 'Annie', username_key = 'annie' WHERE id = $ANN"},
      {"users level", "UPDATE users SET level = 4 WHERE id = $BRIEN"},
      {"users column the list does not show", "UPDATE users SET updated_at = 9"},
      {"registration_presence absent", "UPDATE registration_presence SET present = 0 WHERE user_id = $ANN"},
      {"registration_presence present", "UPDATE registration_presence SET present = 1 WHERE user_id IN ($ANN, $CY)"},
      {"registration_presence delete", "DELETE FROM registration_presence WHERE user_id = $CY"},
      {"registration_presence insert", "INSERT INTO registration_presence (user_id, present) VALUES ($CY, 1)"},
      {"point_accounts update", "UPDATE point_accounts SET balance = -7 WHERE user_id = $DEE"},
      {"point_accounts delete (a damaged account fails both reads)",
       "DELETE FROM point_accounts WHERE user_id = $BRIEN", true},
      {"point_accounts insert", "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES ($BRIEN, 1, 'x')"},
      {"user_link_sync update",
       "UPDATE user_link_sync SET last_seen = 1700000000, last_ipv4 = 0, last_ipv6 = 'fe80::2', state_bits = 1, "
       "downloads = 70, uploads = 80, password_ciphertext = NULL WHERE user_id = $BRIEN"},
      {"user_link_sync column the list does not show", "UPDATE user_link_sync SET last_set_by = 'z'"},
      {"user_link_sync delete (no visit time: a damaged account)", "DELETE FROM user_link_sync WHERE user_id = $CY",
       true},
      {"user_link_sync moved to another account", "UPDATE user_link_sync SET user_id = $CY WHERE user_id = $DEE",
       true},
      {"user_link_sync insert",
       "INSERT INTO user_link_sync (user_id, last_ipv4, created, created_by, last_set_by) VALUES ($DEE, 5, 0, '', "
       "'')"},
      {"user_online_rates insert, a rate that needs every digit",
       "INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at) VALUES ($BRIEN, "
       "0.1 + 0.2, 0, 100)"},
      {"user_online_rates update", "UPDATE user_online_rates SET rate_online = 0, online_rate = 1 WHERE user_id = $ANN"},
      {"user_online_rates moved to another account",
       "UPDATE user_online_rates SET user_id = $DEE WHERE user_id = $ANN"},
      {"user_online_rates delete", "DELETE FROM user_online_rates WHERE user_id = $BRIEN"},
      {"user_online_rates time not a number (a storage error in both reads)",
       "UPDATE user_online_rates SET rate_updated_at = 'soon'", true},
      {"user_online_rates repaired", "UPDATE user_online_rates SET rate_updated_at = 5"},
      {"friend_accounts insert", "INSERT INTO friend_accounts (account_id) VALUES ($DEE)"},
      {"friend_accounts moved to another account", "UPDATE friend_accounts SET account_id = $CY WHERE account_id = $ANN"},
      {"friend_accounts delete", "DELETE FROM friend_accounts WHERE account_id = $DEE"},
      {"users name not UTF-8 (an error in both reads)", "UPDATE users SET username = CAST(x'ff' AS TEXT) WHERE id = $CY",
       true},
      {"users name repaired", "UPDATE users SET username = 'Cy' WHERE id = $CY"},
      {"users delete, with the rows that refer to it",
       "DELETE FROM point_accounts WHERE user_id = $DEE; DELETE FROM users WHERE id = $DEE"},
  };
  for (const auto& write : writes) {
    {
      db::Connection c = temp_.connect();
      db::testing::exec(c, "PRAGMA foreign_keys = ON; " + with_ids(std::string(write.sql)));
    }
    expect_same_as_join(std::string(write.what), write.fails);
  }
  db::Connection c = temp_.connect();
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_rows"), 4);  // Annie, O'Brien, Cy, Eve
}

// A keyset page of the stored rows follows its cursor and its filter as the join did.
TEST_F(StoredPageRowsTest, KeysetPagesOfTheStoredRows) {
  auto first = read_registered_users_page_at(database_, std::nullopt, 1, std::string_view("*"),
                                             {"", Direction::Keyset}, kNow, diagnostics_);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  ASSERT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(first->rows[0].username, "Ann");
  EXPECT_EQ(first->next_cursor, std::string("ann") + '\0' + "01010101010101010101010101010101");
  auto next = read_registered_users_page_at(database_, first->next_cursor, 5, std::nullopt,
                                            {"", Direction::Keyset}, kNow, diagnostics_);
  ASSERT_TRUE(next.has_value());
  std::vector<std::string> names;
  for (const auto& row : next->rows) names.push_back(row.username);
  EXPECT_EQ(names, (std::vector<std::string>{"Dee", "O'Brien"}));
  auto filtered = read_registered_users_page_at(database_, std::nullopt, 5, std::string_view("o*"),
                                                {"", Direction::Keyset}, kNow, diagnostics_);
  ASSERT_TRUE(filtered.has_value());
  ASSERT_EQ(filtered->rows.size(), 1u);
  EXPECT_EQ(filtered->rows[0].last_address, std::optional<std::string>("it''s"));

  // A field text that is not of the stored form fails the page as a storage error.
  for (const std::string_view damage : {"UPDATE registered_user_rows SET link_fields = 'NULL,0'",
                                        "UPDATE registered_user_rows SET fields = x'00'",
                                        "UPDATE registered_user_rows SET rate_fields = 'NULL,NULL,NULL,'"}) {
    SCOPED_TRACE(damage);
    TempDatabase temp;
    auto database = db::schema::open_main_database(temp.path()).value();
    {
      db::Connection c = temp.connect();
      testing::insert_account(c, TestAccount{.id_byte = 9, .username = "Zed"});
      db::testing::exec(c, std::string(damage));
    }
    auto read = read_registered_users_page_at(database, std::nullopt, 5, std::nullopt, {"", Direction::Keyset}, kNow,
                                              diagnostics_);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), db::StoreErrorKind::Storage);
  }
}

}  // namespace stored_rows
}  // namespace
}  // namespace korvane::registered_users

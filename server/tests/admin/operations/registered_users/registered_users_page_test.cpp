#include "admin/operations/registered_users/registered_users_page.hpp"

#include <cmath>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "registered_users_fixture.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::registered_users {
namespace {

using db::testing::TempDatabase;
using testing::TestAccount;
using Direction = RegisteredUsersDirection;

constexpr std::int64_t kPageDay = 86400;
constexpr std::int64_t kNow = 100 * kPageDay;

class RegisteredUsersPageTest : public ::testing::Test {
 protected:
  RegisteredUsersPageTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  void add(TestAccount account) {
    db::Connection c = temp_.connect();
    testing::insert_account(c, account);
  }

  std::expected<UserListPage, db::StoreError> page(std::optional<std::string_view> cursor,
                                                   std::uint16_t limit, RegisteredUsersSort sort,
                                                   std::optional<std::string_view> filter = {}) {
    return read_registered_users_page_at(database_, cursor, limit, filter, sort, kNow,
                                         diagnostics_);
  }

  std::vector<std::string> names(std::optional<std::string_view> cursor, std::uint16_t limit,
                                 RegisteredUsersSort sort,
                                 std::optional<std::string_view> filter = {}) {
    auto read = page(cursor, limit, std::move(sort), filter);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().debug_string());
    std::vector<std::string> out;
    if (read) {
      for (const auto& row : read->rows) out.push_back(row.username);
    }
    return out;
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  std::ostringstream diagnostics_;
};

using Names = std::vector<std::string>;

TEST_F(RegisteredUsersPageTest, RateSortUsesTheRateAsOfNow) {
  add({.id_byte = 1, .username = "online", .rate = TestAccount::Rate{0.5, 1, kNow - 7 * kPageDay}});
  add({.id_byte = 2, .username = "steady", .rate = TestAccount::Rate{0.7, 0, kNow}});
  add({.id_byte = 3, .username = "never"});
  add({.id_byte = 4, .username = "future", .rate = TestAccount::Rate{0.2, 1, kNow + kPageDay}});
  auto desc = page(std::nullopt, 10, {"rate", Direction::Descending});
  ASSERT_TRUE(desc.has_value()) << desc.error().debug_string();
  ASSERT_EQ(desc->rows.size(), 4u);
  EXPECT_EQ(desc->rows[0].username, "online");
  EXPECT_NEAR(*desc->rows[0].online_rate, 1 - 0.5 * std::exp(-1.0), 1e-9);
  EXPECT_EQ(desc->rows[1].username, "steady");
  EXPECT_EQ(desc->rows[2].username, "future");
  EXPECT_EQ(desc->rows[2].online_rate, 0.2);  // updated in the future: as stored
  EXPECT_EQ(desc->rows[3].username, "never");
  EXPECT_FALSE(desc->rows[3].online_rate.has_value());
  EXPECT_EQ(names(std::nullopt, 10, {"rate", Direction::Ascending}),
            (Names{"never", "future", "steady", "online"}));
}

// Every order carries the same rate as of now, whether or not it sorts by it; a rate column of the
// wrong type fails the page in every order.
TEST_F(RegisteredUsersPageTest, EveryOrderCarriesTheRateAsOfNow) {
  add({.id_byte = 1, .username = "online", .rate = TestAccount::Rate{0.5, 1, kNow - 7 * kPageDay}});
  add({.id_byte = 2, .username = "offline", .rate = TestAccount::Rate{0.5, 0, kNow - 14 * kPageDay}});
  add({.id_byte = 3, .username = "future", .rate = TestAccount::Rate{0.2, 1, kNow + kPageDay}});
  add({.id_byte = 4, .username = "never"});
  using Rates = std::map<std::string, std::optional<double>>;
  auto rates = [this](RegisteredUsersSort sort, std::optional<std::string_view> filter = {}) {
    auto read = page(std::nullopt, 10, std::move(sort), filter);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().debug_string());
    Rates out;
    if (read) {
      for (const auto& row : read->rows) out[row.username] = row.online_rate;
    }
    return out;
  };
  const Rates sorted = rates({"rate", Direction::Descending});
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_NEAR(*sorted.at("online"), 1 - 0.5 * std::exp(-1.0), 1e-12);
  EXPECT_NEAR(*sorted.at("offline"), 0.5 * std::exp(-2.0), 1e-12);
  EXPECT_EQ(sorted.at("future"), 0.2);
  EXPECT_FALSE(sorted.at("never").has_value());
  for (const RegisteredUsersSort& sort : {RegisteredUsersSort{"", Direction::Keyset},
                                          RegisteredUsersSort{"username", Direction::Ascending},
                                          RegisteredUsersSort{"points", Direction::Descending}}) {
    EXPECT_EQ(rates(sort), sorted) << sort.key;
    EXPECT_EQ(rates(sort, "*"), sorted) << sort.key;
  }
  EXPECT_EQ(rates({"", Direction::Keyset}, "o*").size(), 2u);

  // The rate's time column takes a text that is not a number (its check compares a text as
  // greater than any number).
  db::Connection c = temp_.connect();
  ASSERT_TRUE(db::execute_batch(c, "UPDATE user_online_rates SET rate_updated_at = 'soon' WHERE rate_online = 0"));
  for (const RegisteredUsersSort& sort : {RegisteredUsersSort{"", Direction::Keyset},
                                          RegisteredUsersSort{"rate", Direction::Ascending},
                                          RegisteredUsersSort{"username", Direction::Descending}}) {
    auto damaged = page(std::nullopt, 10, sort);
    ASSERT_FALSE(damaged.has_value()) << sort.key;
    EXPECT_EQ(damaged.error().kind(), db::StoreErrorKind::Storage) << sort.key;
  }
}

TEST_F(RegisteredUsersPageTest, SortKeysAndTies) {
  add({.id_byte = 3, .username = "carol", .level = 2, .balance = 5, .last_seen = 0, .downloads = 1});
  add({.id_byte = 1, .username = "alice", .level = 2, .balance = 9, .last_seen = 50, .downloads = 3});
  add({.id_byte = 2, .username = "bob", .level = 1, .balance = 9, .last_seen = 40, .downloads = 2});
  struct Case {
    const char* key;
    Direction direction;
    Names expected;
  };
  const Case cases[] = {
      {"username", Direction::Descending, {"carol", "bob", "alice"}},
      {"level", Direction::Ascending, {"bob", "alice", "carol"}},  // equal levels by name key
      {"points", Direction::Descending, {"alice", "bob", "carol"}},
      {"downloads", Direction::Ascending, {"carol", "bob", "alice"}},
      {"visit", Direction::Ascending, {"carol", "bob", "alice"}},  // last_seen 0 sorts as NULL
      {"visit", Direction::Descending, {"alice", "bob", "carol"}},
      {"ip", Direction::Ascending, {"alice", "bob", "carol"}},    // all NULL: name order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(std::nullopt, 10, {c.key, c.direction}), c.expected) << c.key;
  }
  for (std::string_view bad : {"Level", "level ", "username; DROP TABLE users", ""}) {
    auto read = page(std::nullopt, 10, {std::string(bad), Direction::Ascending});
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_EQ(read.error().kind(), db::StoreErrorKind::InvalidSchema) << bad;
  }
}

TEST_F(RegisteredUsersPageTest, IpSortUsesTheAddressText) {
  add({.id_byte = 1, .username = "v6", .last_ipv6 = "2001:db8::1"});
  add({.id_byte = 2, .username = "v4", .last_ipv4 = 1 | (2 << 8) | (3 << 16) | (4 << 24)});
  add({.id_byte = 3, .username = "none"});
  EXPECT_EQ(names(std::nullopt, 10, {"ip", Direction::Descending}), (Names{"v6", "v4", "none"}));
}

TEST_F(RegisteredUsersPageTest, FilterMatchesBracketsLiterally) {
  add({.id_byte = 1, .username = "ab[1]x"});
  add({.id_byte = 2, .username = "ab1x"});
  add({.id_byte = 3, .username = "AB[1]"});
  auto read = page(std::nullopt, 10, {"username", Direction::Ascending}, "ab[1]*");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->total, 2u);
  ASSERT_EQ(read->rows.size(), 2u);
  EXPECT_EQ(read->rows[0].username, "AB[1]");
  EXPECT_EQ(read->rows[1].username, "ab[1]x");
}

TEST_F(RegisteredUsersPageTest, OffsetPagesAndCursors) {
  for (std::uint8_t i = 1; i <= 5; ++i) {
    add({.id_byte = i, .username = std::string("user") + static_cast<char>('0' + i)});
  }
  add({.id_byte = 9, .username = "gone", .present = false});
  auto read = page("2", 2, {"username", Direction::Ascending});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->total, 5u);
  ASSERT_EQ(read->rows.size(), 3u);  // one more than the limit
  EXPECT_EQ(read->rows[0].username, "user3");
  EXPECT_EQ(read->next_cursor, "4");  // after the row that ends the page
  auto last = page("3", 2, {"username", Direction::Ascending});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->rows.size(), 2u);
  EXPECT_EQ(last->next_cursor, std::nullopt);  // exactly `limit` rows left
  EXPECT_EQ(names("+4", 10, {"username", Direction::Ascending}), Names{"user5"});
  EXPECT_EQ(names(std::nullopt, 0, {"username", Direction::Ascending}), Names{"user1"});
  for (std::string_view bad : {"x", "1x", "", "+", "--1", " 1", "9223372036854775808"}) {
    auto failed = page(bad, 2, {"username", Direction::Ascending});
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().kind(), db::StoreErrorKind::InvalidSchema) << bad;
  }
}

TEST_F(RegisteredUsersPageTest, KeysetPagesFollowTheCursor) {
  for (std::uint8_t i = 1; i <= 4; ++i) {
    add({.id_byte = i, .username = std::string("k") + static_cast<char>('0' + i)});
  }
  // The sort key is ignored in keyset mode.
  auto first = page(std::nullopt, 1, {"Bogus", Direction::Keyset});
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->rows.size(), 2u);
  ASSERT_TRUE(first->next_cursor.has_value());
  const std::string cursor = *first->next_cursor;
  EXPECT_EQ(cursor, std::string("k1") + '\0' + "01010101010101010101010101010101");
  EXPECT_EQ(names(cursor, 2, {"", Direction::Keyset}), (Names{"k2", "k3", "k4"}));
  auto second = page(cursor, 1, {"", Direction::Keyset});
  ASSERT_TRUE(second.has_value() && second->next_cursor.has_value());
  EXPECT_EQ(names(*second->next_cursor, 5, {"", Direction::Keyset}), (Names{"k3", "k4"}));
  auto to_the_end = page(cursor, 3, {"", Direction::Keyset});
  ASSERT_TRUE(to_the_end.has_value());
  EXPECT_EQ(to_the_end->next_cursor, std::nullopt);
  auto no_nul = page("k1", 2, {"", Direction::Keyset});
  ASSERT_FALSE(no_nul.has_value());
  EXPECT_EQ(no_nul.error().kind(), db::StoreErrorKind::InvalidSchema);
}

// A total counted at the page's own revision is taken as it is; one of another revision is not.
TEST_F(RegisteredUsersPageTest, AKnownTotalHoldsOnlyAtItsRevision) {
  for (std::uint8_t i = 1; i <= 3; ++i) add({.id_byte = i, .username = std::string("t") + static_cast<char>('0' + i)});
  auto counted = page(std::nullopt, 5, {"", Direction::Keyset});
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->total, 3u);
  const KnownUsersTotal same{counted->revision, 7};
  auto known = read_registered_users_page_at(database_, std::nullopt, 5, std::nullopt, {"", Direction::Keyset}, kNow,
                                             diagnostics_, &same);
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->total, 7u);
  EXPECT_EQ(known->rows.size(), 3u);
  add({.id_byte = 4, .username = "t4"});
  auto recounted = read_registered_users_page_at(database_, std::nullopt, 5, std::nullopt, {"", Direction::Keyset},
                                                 kNow, diagnostics_, &same);
  ASSERT_TRUE(recounted.has_value());
  EXPECT_EQ(recounted->total, 4u);
  EXPECT_NE(recounted->revision, same.revision);
}

TEST_F(RegisteredUsersPageTest, RowsCarryTheMappedFields) {
  add({.id_byte = 0xAB,
       .username = "Mapped",
       .level = 3,
       .balance = -4,
       .friend_account = true,
       .last_ipv4 = 1 | (2 << 8) | (3 << 16) | (4 << 24),
       .last_ipv6 = "::1",
       .last_seen = 1704164645,
       .state_bits = 9,
       .downloads = 7,
       .uploads = 8});
  auto read = page(std::nullopt, 10, {"username", Direction::Ascending});
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->rows.size(), 1u);
  const UserListRow& row = read->rows[0];
  EXPECT_EQ(row.id, "abababab-abab-abab-abab-abababababab");
  EXPECT_EQ(row.level, 3);
  EXPECT_EQ(row.balance, -4);
  EXPECT_TRUE(row.friend_account);
  EXPECT_EQ(row.last_address, std::optional<std::string>("1.2.3.4 / ::1"));
  EXPECT_EQ(row.last_seen, std::optional<std::string>("2024-01-02T03:04:05Z"));
  EXPECT_EQ(row.state_bits, 9u);
  EXPECT_TRUE(row.muzzled);
  EXPECT_EQ(row.downloads, 7u);
  EXPECT_EQ(row.uploads, 8u);
  EXPECT_FALSE(row.empty_credential);

  db::Connection c = temp_.connect();
  EXPECT_EQ(read->revision,
            "users:" + std::to_string(db::testing::count(
                           c, "SELECT revision FROM admin_read_revisions WHERE scope = 'users'")));
}

TEST_F(RegisteredUsersPageTest, EmptySlavanapCredentialIsFlagged) {
  auto key = security::load_or_create_application_secret(database_);
  ASSERT_TRUE(key.has_value());
  auto seal = [&key](std::string_view plain) {
    auto sealed = security::seal_with_application_key(*key, plain);
    EXPECT_TRUE(sealed.has_value());
    return sealed->bytes();
  };
  const auto empty_form = security::slavanap_encode_password(std::string_view());
  add({.id_byte = 1, .username = "empty", .credential_encoding = "slavanap_encoded",
       .password_ciphertext = seal(empty_form.expose().view())});
  add({.id_byte = 2, .username = "set", .credential_encoding = "slavanap_encoded",
       .password_ciphertext = seal("mnodcnpgnfjlebgf")});
  add({.id_byte = 3, .username = "raw", .credential_encoding = "raw",
       .password_ciphertext = seal(empty_form.expose().view())});
  auto read = page(std::nullopt, 10, {"username", Direction::Ascending});
  ASSERT_TRUE(read.has_value()) << read.error().debug_string();
  ASSERT_EQ(read->rows.size(), 3u);
  EXPECT_TRUE(read->rows[0].empty_credential);   // empty
  EXPECT_FALSE(read->rows[1].empty_credential);  // raw
  EXPECT_FALSE(read->rows[2].empty_credential);  // set

  add({.id_byte = 4, .username = "torn", .credential_encoding = "slavanap_encoded",
       .password_ciphertext = std::vector<std::uint8_t>(11, 1)});
  auto torn = page(std::nullopt, 10, {"username", Direction::Ascending});
  ASSERT_FALSE(torn.has_value());
  EXPECT_EQ(torn.error().kind(), db::StoreErrorKind::InvalidCiphertext);
}

TEST_F(RegisteredUsersPageTest, DamagedRowsFailThePage) {
  add({.id_byte = 1, .username = "nobalance", .balance = std::nullopt});
  auto read = page(std::nullopt, 10, {"username", Direction::Ascending});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
}

// The credential of a row is checked after the rows are read, yet the first failing row in
// list order still decides the error: a torn credential before a damaged row, or after it.
TEST_F(RegisteredUsersPageTest, FirstFailingRowDecidesTheError) {
  struct Case {
    std::uint8_t first_id;
    const char* torn;
    const char* damaged;
    const char* filter;
    db::StoreErrorKind expected;
  };
  for (const Case& c : {Case{1, "p1-a", "p1-b", "p1-*", db::StoreErrorKind::InvalidCiphertext},
                        Case{3, "p2-c", "p2-b", "p2-*", db::StoreErrorKind::InvalidStoredAccount}}) {
    SCOPED_TRACE(c.filter);
    add({.id_byte = c.first_id, .username = c.torn, .credential_encoding = "slavanap_encoded",
         .password_ciphertext = std::vector<std::uint8_t>(11, 1)});
    add({.id_byte = static_cast<std::uint8_t>(c.first_id + 1), .username = c.damaged, .balance = std::nullopt});
    auto read = page(std::nullopt, 10, {"username", Direction::Ascending}, c.filter);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), c.expected);
  }
}

}  // namespace
}  // namespace korvane::registered_users

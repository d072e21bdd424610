// The packed registered-user rows that the storage triggers keep, against the join they stand
// for: the reader's forms and refusals; after each kind of write to each of the six tables, the
// stored rows equal a fresh fill of the view and the keyset page (read from the stored rows)
// equals, row for row, the username-ordered page, which the join still reads; a stored row not
// of the plain form is read through the join.

#include <sstream>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/operations/registered_users/registered_users_page.hpp"
#include "admin/operations/registered_users/stored_page_row.hpp"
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

// ---- The reader ---------------------------------------------------------------------------

// One tagged value as the triggers write it.
std::string tagged_bytes(char tag, std::string_view bytes) {
  return std::string(1, tag) + std::to_string(bytes.size()) + ":" + std::string(bytes);
}
std::string tagged_number(char tag, std::string_view digits) { return std::string(1, tag) + std::string(digits) + ";"; }

// A packed value from its parts, the offset worked out unless given.
struct PackedParts {
  std::string slot = "i00000000000000000012;";
  std::string friend_flag = "1";
  std::optional<std::string> offset;
  std::vector<std::string> head = {tagged_bytes('b', std::string(16, '\x01')), tagged_bytes('t', "Ann"),
                                   tagged_number('i', "2"), tagged_number('r', "0.25"), tagged_number('i', "1"),
                                   tagged_number('i', "8553600")};
  std::vector<std::string> link = {tagged_bytes('t', "::1"),  tagged_number('i', "1704164645"),
                                   tagged_number('i', "67305985"), tagged_number('i', "9"),
                                   tagged_number('i', "5"),    tagged_number('i', "6"),
                                   tagged_bytes('t', "raw"),   tagged_bytes('b', std::string("\0\xff\x10", 3))};
  std::string tail;

  std::string bytes() const {
    std::string values;
    for (const auto& value : head) values += value;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010zu", slot.size() + friend_flag.size() + 10 + values.size());
    std::string out = slot + friend_flag + offset.value_or(digits) + values;
    for (const auto& value : link) out += value;
    return out + tail;
  }
};

class ReadPackedTest : public ::testing::Test {
 protected:
  ReadPackedTest() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT ?1, ?2", -1, &stmt_, nullptr), SQLITE_OK);
  }
  ~ReadPackedTest() override {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }

  // Reads (key, packed) as a stored row; a key given as a blob is bound as one.
  bool read(const std::string& packed, std::string_view key = "ann", bool key_blob = false) {
    sqlite3_reset(stmt_);
    if (key_blob) {
      sqlite3_bind_blob(stmt_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(stmt_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_blob(stmt_, 2, packed.data(), static_cast<int>(packed.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
    return read_packed(stmt_, row_, rate_);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  UserListQueryRow row_;
  std::optional<StoredRate> rate_;
};

TEST_F(ReadPackedTest, ThePlainFormReadsEveryValue) {
  ASSERT_TRUE(read(PackedParts{}.bytes()));
  EXPECT_EQ(row_.name_key, "ann");
  EXPECT_EQ(std::vector<std::uint8_t>(row_.id.begin(), row_.id.end()), std::vector<std::uint8_t>(16, 1));
  EXPECT_EQ(row_.username, "Ann");
  EXPECT_EQ(row_.level, 2);
  EXPECT_EQ(row_.balance, 12);
  EXPECT_TRUE(row_.friend_account);
  EXPECT_EQ(row_.last_ipv6, std::optional<std::string_view>("::1"));
  EXPECT_EQ(row_.last_seen, 1704164645);
  EXPECT_EQ(row_.last_ipv4, 67305985);
  EXPECT_EQ(row_.state_bits, 9);
  EXPECT_EQ(row_.downloads, 5);
  EXPECT_EQ(row_.uploads, 6);
  EXPECT_EQ(row_.credential_encoding, std::optional<std::string_view>("raw"));
  ASSERT_TRUE(row_.password_ciphertext);
  EXPECT_EQ(std::vector<std::uint8_t>(row_.password_ciphertext->begin(), row_.password_ciphertext->end()),
            (std::vector<std::uint8_t>{0, 0xff, 0x10}));
  ASSERT_TRUE(rate_);
  EXPECT_EQ(rate_->online_rate, 0.25);
  EXPECT_EQ(rate_->rate_online, 1);
  EXPECT_EQ(rate_->rate_updated_at, 8553600);
}

// Each case changes the plain row in one place: accepted forms with what they read as, and
// the rows the page must read through the join instead.
TEST_F(ReadPackedTest, FormsAndRefusals) {
  using Change = void (*)(PackedParts&);
  using Check = void (*)(const UserListQueryRow&, const std::optional<StoredRate>&);
  const struct {
    std::string_view what;
    Change change;
    bool accepted;
    Check check = nullptr;
  } cases[] = {
      {"NULL balance", [](PackedParts& p) { p.slot = "n" + std::string(21, ' '); }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_FALSE(r.balance); }},
      {"negative balance", [](PackedParts& p) { p.slot = "i-0000000000000000007;"; }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.balance, -7); }},
      {"the smallest balance", [](PackedParts& p) { p.slot = "i-9223372036854775808;"; }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.balance, INT64_MIN); }},
      {"balance of another class", [](PackedParts& p) { p.slot = "x" + std::string(21, ' '); }, false},
      {"balance slot not digits", [](PackedParts& p) { p.slot = "i0000000000000000001x;"; }, false},
      {"balance slot without its ';'", [](PackedParts& p) { p.slot = "i000000000000000000012"; }, false},
      {"no friend", [](PackedParts& p) { p.friend_flag = "0"; }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_FALSE(r.friend_account); }},
      {"friend flag not 0 or 1", [](PackedParts& p) { p.friend_flag = "2"; }, false},
      {"offset one byte late", [](PackedParts& p) { p.offset = std::string("0000000081"); }, false},
      {"offset not digits", [](PackedParts& p) { p.offset = std::string("00000000-1"); }, false},
      {"id a text", [](PackedParts& p) { p.head[0] = tagged_bytes('t', std::string(16, 'a')); }, false},
      {"id NULL", [](PackedParts& p) { p.head[0] = "n"; }, false},
      {"username a blob", [](PackedParts& p) { p.head[1] = tagged_bytes('b', "Ann"); }, false},
      {"username not UTF-8", [](PackedParts& p) { p.head[1] = tagged_bytes('t', "\xff"); }, false},
      {"a NUL inside the username", [](PackedParts& p) { p.head[1] = tagged_bytes('t', std::string("A\0n", 3)); },
       true, [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.username, std::string_view("A\0n", 3)); }},
      {"a ':' and digits inside the username", [](PackedParts& p) { p.head[1] = tagged_bytes('t', "3:i;"); }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.username, "3:i;"); }},
      {"username length past the end", [](PackedParts& p) { p.head[1] = "t900:Ann"; }, false},
      {"username length one short", [](PackedParts& p) { p.head[1] = "t2:Ann"; }, false},
      {"username length not digits", [](PackedParts& p) { p.head[1] = "t:Ann"; }, false},
      {"username length without ':'", [](PackedParts& p) { p.head[1] = "t3Ann"; }, false},
      {"level a real", [](PackedParts& p) { p.head[2] = tagged_number('r', "2.5"); }, false},
      {"level NULL", [](PackedParts& p) { p.head[2] = "n"; }, false},
      {"level without its ';'", [](PackedParts& p) { p.head[2] = "i2"; }, false},
      {"level out of range", [](PackedParts& p) { p.head[2] = tagged_number('i', "99999999999999999999"); }, false},
      {"the largest count", [](PackedParts& p) { p.link[4] = tagged_number('i', "9223372036854775807"); }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.downloads, INT64_MAX); }},
      {"a count past the largest", [](PackedParts& p) { p.link[4] = tagged_number('i', "9223372036854775808"); },
       false},
      {"a count of 19 nines", [](PackedParts& p) { p.link[4] = tagged_number('i', "9999999999999999999"); }, false},
      {"the smallest count", [](PackedParts& p) { p.link[4] = tagged_number('i', "-9223372036854775808"); }, true,
       [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.downloads, INT64_MIN); }},
      {"a visit time of every digit", [](PackedParts& p) { p.link[1] = tagged_number('i', "1234567890123456789"); },
       true, [](const UserListQueryRow& r, const auto&) { EXPECT_EQ(r.last_seen, 1234567890123456789); }},
      {"a sign without digits", [](PackedParts& p) { p.link[1] = tagged_number('i', "-"); }, false},
      {"stored rate an integer", [](PackedParts& p) { p.head[3] = tagged_number('i', "1"); }, true,
       [](const auto&, const std::optional<StoredRate>& r) { ASSERT_TRUE(r); EXPECT_EQ(r->online_rate, 1.0); }},
      {"stored rate with every digit", [](PackedParts& p) { p.head[3] = tagged_number('r', "3.00000000000000044408e-01"); },
       true, [](const auto&, const std::optional<StoredRate>& r) { ASSERT_TRUE(r); EXPECT_EQ(r->online_rate, 0.1 + 0.2); }},
      {"stored rate Inf", [](PackedParts& p) { p.head[3] = tagged_number('r', "Inf"); }, false},
      {"stored rate a text", [](PackedParts& p) { p.head[3] = tagged_bytes('t', "0.5"); }, false},
      {"rate times kept exact", [](PackedParts& p) { p.head[5] = tagged_number('i', "9007199254740993"); }, true,
       [](const auto&, const std::optional<StoredRate>& r) { ASSERT_TRUE(r); EXPECT_EQ(r->rate_updated_at, 9007199254740993); }},
      {"rate flag a real", [](PackedParts& p) { p.head[4] = tagged_number('r', "1.0"); }, false},
      {"rate time a text", [](PackedParts& p) { p.head[5] = tagged_bytes('t', "soon"); }, false},
      {"one rate column NULL: no rate", [](PackedParts& p) { p.head[4] = "n"; }, true,
       [](const auto&, const std::optional<StoredRate>& r) { EXPECT_FALSE(r); }},
      {"no link row", [](PackedParts& p) { p.link.assign(8, "n"); }, true,
       [](const UserListQueryRow& r, const auto&) {
         EXPECT_FALSE(r.last_ipv6);
         EXPECT_FALSE(r.last_seen);
         EXPECT_FALSE(r.password_ciphertext);
         EXPECT_FALSE(r.credential_encoding);
       }},
      {"last_ipv6 an integer", [](PackedParts& p) { p.link[0] = tagged_number('i', "1"); }, false},
      {"last_seen a text", [](PackedParts& p) { p.link[1] = tagged_bytes('t', "1"); }, false},
      {"uploads a real", [](PackedParts& p) { p.link[5] = tagged_number('r', "6.0"); }, false},
      {"credential encoding a blob", [](PackedParts& p) { p.link[6] = tagged_bytes('b', "raw"); }, false},
      {"credential a text", [](PackedParts& p) { p.link[7] = tagged_bytes('t', "abc"); }, false},
      {"credential length past the end", [](PackedParts& p) { p.link[7] = "b4:\x01\x02\x03"; }, false},
      {"a byte after the last value", [](PackedParts& p) { p.tail = "n"; }, false},
      {"the last value missing", [](PackedParts& p) { p.link.pop_back(); }, false},
      {"an unknown tag", [](PackedParts& p) { p.link[0] = "z"; }, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    PackedParts parts;
    tc.change(parts);
    ASSERT_EQ(read(parts.bytes()), tc.accepted);
    if (tc.check) tc.check(row_, rate_);
  }
  // Shorter than the fixed head; a key that is a blob or not UTF-8.
  EXPECT_FALSE(read(PackedParts{}.bytes().substr(0, 32)));
  EXPECT_FALSE(read(PackedParts{}.bytes(), "ann", true));
  EXPECT_FALSE(read(PackedParts{}.bytes(), "\xff"));
}

// ---- The stored rows against the join ----------------------------------------------------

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

  // The keyset page (the stored rows) against the username-ordered page (the join).
  // `fails`: the write leaves an account that neither read accepts.
  void expect_pages_alike(const db::MainDatabase& database, bool fails) {
    auto stored = read_registered_users_page_at(database, std::nullopt, 100, std::nullopt, {"", Direction::Keyset},
                                                kNow, diagnostics_);
    auto joined = read_registered_users_page_at(database, std::nullopt, 100, std::nullopt,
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

  // The stored rows are byte for byte a fresh fill of the view, and read as the join.
  void expect_same_as_join(const std::string& label, bool fails) {
    SCOPED_TRACE(label);
    db::Connection c = temp_.connect();
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_packed EXCEPT SELECT * FROM "
                       "registered_user_packing)"),
              0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_packing EXCEPT SELECT * FROM "
                       "registered_user_packed)"),
              0);
    expect_pages_alike(database_, fails);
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
      {"users level a real (a type error in both reads)", "UPDATE users SET level = 2.5 WHERE id = $BRIEN", true},
      {"users level repaired", "UPDATE users SET level = 3 WHERE id = $BRIEN"},
      {"users column the list does not show", "UPDATE users SET updated_at = 9"},
      {"users name of 200,000 bytes", "UPDATE users SET username = 'E' || hex(zeroblob(100000)) WHERE id = $EVE"},
      {"user_link_sync update after a long name", "UPDATE user_link_sync SET downloads = 2 WHERE user_id = $EVE"},
      {"registration_presence absent", "UPDATE registration_presence SET present = 0 WHERE user_id = $ANN"},
      {"registration_presence present", "UPDATE registration_presence SET present = 1 WHERE user_id IN ($ANN, $CY)"},
      {"registration_presence delete", "DELETE FROM registration_presence WHERE user_id = $CY"},
      {"registration_presence insert", "INSERT INTO registration_presence (user_id, present) VALUES ($CY, 1)"},
      {"point_accounts update", "UPDATE point_accounts SET balance = -7 WHERE user_id = $DEE"},
      {"point_accounts largest balance", "UPDATE point_accounts SET balance = 9223372036854775807 WHERE user_id = $DEE"},
      {"point_accounts balance a text (an error in both reads)",
       "UPDATE point_accounts SET balance = 'lots' WHERE user_id = $DEE", true},
      {"point_accounts balance repaired", "UPDATE point_accounts SET balance = 1 WHERE user_id = $DEE"},
      {"point_accounts delete (a damaged account fails both reads)",
       "DELETE FROM point_accounts WHERE user_id = $BRIEN", true},
      {"point_accounts insert", "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES ($BRIEN, 1, 'x')"},
      {"point_accounts moved to another account (a damaged account)",
       "DELETE FROM point_accounts WHERE user_id = $CY; UPDATE point_accounts SET user_id = $CY WHERE user_id = "
       "$BRIEN",
       true},
      {"point_accounts moved back",
       "UPDATE point_accounts SET user_id = $BRIEN WHERE user_id = $CY; INSERT INTO point_accounts (user_id, "
       "balance, updated_at) VALUES ($CY, 0, 'x')"},
      {"user_link_sync update",
       "UPDATE user_link_sync SET last_seen = 1700000000, last_ipv4 = 0, last_ipv6 = 'fe80::2', state_bits = 1, "
       "downloads = 70, uploads = 80, password_ciphertext = NULL WHERE user_id = $BRIEN"},
      {"user_link_sync a NUL inside a text and a credential",
       "UPDATE user_link_sync SET last_ipv6 = 'a' || char(0) || 'b', password_ciphertext = x'00013a0000' WHERE "
       "user_id = $ANN"},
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
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM registered_user_packed"), 4);  // Annie, O'Brien, Cy, Eve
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
}

// A stored row not of the plain form is read through the join: the page is the join's; a
// stored row of an account the join does not list fails the page as a storage error.
TEST_F(StoredPageRowsTest, ARowNotOfThePlainFormIsReadThroughTheJoin) {
  const struct {
    std::string_view damage;
    bool fails;
  } cases[] = {
      {"UPDATE registered_user_packed SET packed = x'00' WHERE username_key = 'ann'", false},
      {"UPDATE registered_user_packed SET packed = substr(packed, 1, length(packed) - 1) WHERE username_key = 'dee'",
       false},
      {"UPDATE registered_user_packed SET packed = CAST('x' || substr(packed, 2) AS BLOB)", false},
      {"UPDATE registered_user_packed SET packed = 'text'", false},
      {"INSERT INTO registered_user_packed VALUES ('cy', x'03', x'00')", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.damage);
    TempDatabase temp;
    auto database = db::schema::open_main_database(temp.path()).value();
    {
      db::Connection c = temp.connect();
      testing::insert_account(c, TestAccount{.id_byte = 1, .username = "Ann", .balance = 12, .last_ipv6 = "::1"});
      testing::insert_account(c, TestAccount{.id_byte = 3, .username = "Cy", .present = false});
      testing::insert_account(c, TestAccount{.id_byte = 4, .username = "Dee", .rate = TestAccount::Rate{0.5, 1, 7}});
      db::testing::exec(c, std::string(tc.damage));
    }
    if (!tc.fails) {
      expect_pages_alike(database, false);
      continue;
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

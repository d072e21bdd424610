#include "links/persistence/link_sync_replace.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/accounts/credentials/credential_hardening.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/user_state_order_rows.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::testing::TempDatabase;

constexpr std::int64_t kNow = 1'700'000'000;

LinkSyncDeadline far_deadline() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

LinkBanRecord link_ban(std::optional<std::string> user, std::optional<std::string> address) {
  return LinkBanRecord{.admin = "op", .using_value = "", .reason = "r", .username = std::move(user),
                       .ip_address = std::move(address), .banned_at = kNow};
}

accounts::LinkAccountRecord account(std::string name, std::int64_t level = 1) {
  accounts::LinkAccountRecord record;
  record.username = std::move(name);
  record.credential = protocol::SecretBytes("pass-0123456789abcdef");
  record.level = level;
  record.last_seen = kNow;
  return record;
}

class LinkSyncReplaceTest : public ::testing::Test {
 protected:
  LinkSyncReplaceTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  std::int64_t rows(std::string_view sql) {
    db::Connection connection = temp_.connect();
    return db::testing::count(connection, sql);
  }

  void add_ban(std::string user, std::string address) {
    bans::NewBan ban;
    ban.id = db::random_uuid_v4().value();
    ban.username = std::move(user);
    ban.ip_address = std::move(address);
    ban.admin = "local";
    ban.banned_at_utc = "2023-11-14T22:13:20Z";
    ban.banned_at = kNow;
    ASSERT_TRUE(bans::insert_ban(database_, ban).has_value());
  }

  // The stored hash of the name, or "" when there is no account.
  std::string hash_of(std::string_view name_key) {
    db::Connection connection = temp_.connect();
    auto hash = db::query_single_row(connection, "SELECT password_hash FROM users WHERE username_key = ?1",
                                     {std::string(name_key)}, db::read_text_column);
    return hash ? *hash : std::string();
  }

  TempDatabase temp_;
  db::MainDatabase database_;
};

TEST_F(LinkSyncReplaceTest, APastDeadlineFailsBeforeAnythingIsOpened) {
  auto result = replace_from_link_sync(database_, std::vector<LinkBanRecord>{},
                                       std::vector{account("alice")}, {},
                                       std::chrono::steady_clock::now());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), db::StoreErrorKind::SyncDeadlineExceeded);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM application_secrets"), 0);
  EXPECT_EQ(database_.clock().value(), 0u);
}

TEST_F(LinkSyncReplaceTest, APeersBansAreAddedBesideTheLocalOnes) {
  add_ban("*", "10.0.0.*");
  add_ban("*", "2001:db8::/32");
  add_ban("*", "2001:DB8::1");
  LinkBanRecord bad = link_ban("late", std::nullopt);
  bad.banned_at = -1;
  std::vector<LinkBanRecord> incoming{
      link_ban("mallory", std::nullopt),
      link_ban("MALLORY ", "*"),          // same target: the first wins, silently
      link_ban("*", "*"),                 // dropped silently
      link_ban(std::nullopt, "2001:db8::1"),  // takes the place of the local ban of that target
      bad,
  };
  const auto written = replace_from_link_sync(database_, incoming, std::nullopt, {}, far_deadline());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries"), 4);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE ip_address = '10.0.0.*'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE ip_address = '2001:db8::/32'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE lower(ip_address) = '2001:db8::1'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_link_sync WHERE admin = 'op'"), 2);
  EXPECT_EQ(database_.clock().value(), 0u);  // no accounts: the clock is not taken
  // Only the target none was stored for is new here (and told to the other links), in normal form.
  ASSERT_EQ(written->added_bans.size(), 1u);
  EXPECT_EQ(written->added_bans[0].username, "mallory");
  EXPECT_EQ(written->added_bans[0].ip_address, "*");
  EXPECT_EQ(written->added_bans[0].admin, "op");
  EXPECT_EQ(written->added_bans[0].banned_at, kNow);
}

TEST_F(LinkSyncReplaceTest, ABanKeptAsStoredIsNotNew) {
  add_ban("mallory", "*");
  const auto written =
      replace_from_link_sync(database_, std::vector{link_ban("mallory", "*"), link_ban("trudy", std::nullopt)},
                             std::nullopt, {}, far_deadline(), StoredRecords::Kept);
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->added_bans.size(), 1u);
  EXPECT_EQ(written->added_bans[0].username, "trudy");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE username = 'mallory' AND reason = 'r'"), 0);  // kept as stored
}

// With a peer that reads orders, a ban of a target whose last change here kept its order (an
// unban's too) is left as this server holds it: the peer's ordered change for it follows the
// exchange and the later one stands. A peer that reads none is taken as before.
TEST_F(LinkSyncReplaceTest, ABanOfATargetOrderedHereWaitsForThePeersOrder) {
  ASSERT_TRUE(bans::keep_user_state_order(database_, {bans::UserStateKind::Ban, "mallory!*", 5000, "here"}).has_value());
  // A muzzle order of the same key orders no ban.
  ASSERT_TRUE(bans::keep_user_state_order(database_, {bans::UserStateKind::Muzzle, "trudy!*", 5000, "here"}).has_value());
  const struct {
    const char* why;
    StoredRecords stored;
    bool mallory_taken;
  } cases[] = {
      {"replaced, the peer reads orders", StoredRecords::ReplacedButOrdered, false},
      {"kept, the peer reads orders", StoredRecords::KeptWithOrders, false},
      {"replaced, the peer reads none", StoredRecords::Replaced, true},
      {"kept, the peer reads none", StoredRecords::Kept, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    {
      db::Connection connection = temp_.connect();
      ASSERT_NO_FATAL_FAILURE(db::testing::exec(connection, "DELETE FROM ban_entries"));
    }
    const auto written = replace_from_link_sync(database_, std::vector{link_ban("Mallory", "*"), link_ban("trudy", "*")},
                                                std::nullopt, {}, far_deadline(), c.stored);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE username = 'mallory'"), c.mallory_taken ? 1 : 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE username = 'trudy'"), 1);
    EXPECT_EQ(written->added_bans.size(), c.mallory_taken ? 2u : 1u);
  }
}

TEST_F(LinkSyncReplaceTest, DuplicateNamesAndRefusedRecordsOfAPeersList) {
  ASSERT_TRUE(replace_from_link_sync(database_, std::nullopt,
                                     std::vector{account("alice"), account("bob")}, {},
                                     far_deadline())
                  .has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM registration_presence WHERE present = 1"), 2);
  const std::string bob_before = hash_of("bob");

  accounts::LinkAccountRecord refused_bob = account("bob");
  refused_bob.credential = {};  // refused: bob keeps his registration and his password
  std::vector<accounts::LinkAccountRecord> second{account("Carol", 2), account("carol", 3),
                                                  refused_bob};
  ASSERT_TRUE(
      replace_from_link_sync(database_, std::nullopt, second, {}, far_deadline()).has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM users"), 3);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM registration_presence WHERE present = 1"), 3);
  EXPECT_EQ(hash_of("bob"), bob_before);
  // The last record of a name wins.
  EXPECT_EQ(rows("SELECT level FROM users WHERE username_key = 'carol'"), 3);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM users WHERE username = 'carol'"), 1);
  EXPECT_EQ(database_.clock().value(), 4u);
}

// A peer's state adds and updates the accounts and bans it names and takes nothing away, however
// little it holds: a fresh server sends none. Only a removal (an operator's unregister, or a
// peer's removal message, which runs the same) makes an account absent, and a peer that names it
// again registers it again. With the stored records kept (a link this server dialled), what it
// holds of a name or target stays as it is and only what it lacks is added.
TEST(LinkSyncMergeTest, APeersStateRemovesNothingItDoesNotName) {
  struct Case {
    const char* name;
    StoredRecords stored;
    std::vector<LinkBanRecord> bans;
    std::vector<accounts::LinkAccountRecord> accounts;
    std::vector<std::string> removed_here;  // unregistered here before the peer's state came
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::vector<std::string> ban_targets;  // user!address, in byte order
    std::int64_t bob_level;                // when present
    const char* mallory_reason;
    std::vector<std::string> written;  // the names the write says it added or updated
  };
  LinkBanRecord peer_mallory = link_ban("mallory", std::nullopt);
  peer_mallory.reason = "peer";
  const std::vector<std::string> local_bans{"*!10.0.0.*", "*!2001:db8::1", "mallory!*"};
  const std::vector<std::string> more_bans{"*!10.0.0.*", "*!2001:db8::1", "eve!*", "mallory!*"};
  const auto some_bans = std::vector{link_ban("eve", std::nullopt), peer_mallory};
  const auto some_accounts = std::vector{account("bob", 3), account("dave")};
  using enum StoredRecords;
  const std::vector<Case> cases{
      {"peer sends none", Replaced, {}, {}, {}, {"alice", "bob"}, {}, local_bans, 1, "local", {}},
      {"peer sends none, kept", Kept, {}, {}, {}, {"alice", "bob"}, {}, local_bans, 1, "local", {}},
      {"peer sends some", Replaced, some_bans, some_accounts, {}, {"alice", "bob", "dave"}, {}, more_bans, 3, "peer",
       {"bob", "dave"}},
      {"peer sends some, kept", Kept, some_bans, some_accounts, {}, {"alice", "bob", "dave"}, {}, more_bans, 1,
       "local", {"dave"}},
      {"a removal here stays", Replaced, {}, {account("dave")}, {"bob"}, {"alice", "dave"}, {"bob"}, local_bans, 1,
       "local", {"dave"}},
      {"a peer naming a removed account registers it again", Replaced, {}, {account("bob")}, {"bob"},
       {"alice", "bob"}, {}, local_bans, 1, "local", {"bob"}},
      {"a kept removal stays whoever names it", Kept, {}, {account("bob")}, {"bob"}, {"alice"}, {"bob"}, local_bans,
       1, "local", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDatabase temp;
    const db::MainDatabase database = db::schema::open_main_database(temp.path()).value();
    for (const auto& [name, level] : {std::pair{"alice", 2}, std::pair{"bob", 1}}) {
      accounts::AccountWrite local;
      local.level = static_cast<std::uint8_t>(level);
      local.username = name;
      local.credential = protocol::SecretBytes("local-pass-0123456789");
      local.created_by = "op";
      local.last_set_by = "op";
      local.new_id = db::random_uuid_v4().value();
      ASSERT_TRUE(accounts::register_or_update_account(database, local).has_value());
    }
    for (const auto& [user, address] :
         {std::pair{"*", "10.0.0.*"}, std::pair{"mallory", "*"}, std::pair{"*", "2001:db8::1"}}) {
      bans::NewBan ban;
      ban.id = db::random_uuid_v4().value();
      ban.username = user;
      ban.ip_address = address;
      ban.admin = "local";
      ban.reason = "local";
      ban.banned_at_utc = "2023-11-14T22:13:20Z";
      ban.banned_at = kNow;
      ASSERT_TRUE(bans::insert_ban(database, ban).has_value());
    }
    db::Connection connection = temp.connect();
    const auto id_of = [&](const std::string& key) {
      auto blob = db::query_single_row(connection, "SELECT id FROM users WHERE username_key = ?1", {key},
                                       [](const db::Row& row) { return row.blob(0); });
      db::RowId id{};
      if (blob) std::copy(blob->begin(), blob->end(), id.begin());
      return id;
    };
    for (const std::string& name : c.removed_here) {
      ASSERT_TRUE(accounts::unregister_account(database, id_of(name)).has_value());
    }
    const auto written = replace_from_link_sync(database, c.bans, c.accounts, {}, far_deadline(), c.stored);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->account_keys, c.written);
    const auto present = [&](const std::string& key) {
      return db::testing::count(connection,
                                "SELECT COUNT(*) FROM registration_presence JOIN users ON id = user_id WHERE "
                                "present = 1 AND username_key = '" + key + "'");
    };
    for (const std::string& name : c.present) EXPECT_EQ(present(name), 1) << name;
    for (const std::string& name : c.absent) EXPECT_EQ(present(name), 0) << name;
    EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM registration_presence WHERE present = 1"),
              static_cast<std::int64_t>(c.present.size()));
    // alice was made here and no peer named her: her level and password are hers.
    EXPECT_EQ(db::testing::count(connection, "SELECT level FROM users WHERE username_key = 'alice'"), 2);
    const std::string alice_hash =
        db::query_single_row(connection, "SELECT password_hash FROM users WHERE username_key = 'alice'", {},
                             db::read_text_column)
            .value_or("");
    EXPECT_TRUE(security::verify_password_hash(alice_hash, "local-pass-0123456789").value_or(false));
    if (present("bob") == 1) {
      EXPECT_EQ(db::testing::count(connection, "SELECT level FROM users WHERE username_key = 'bob'"), c.bob_level);
    }
    const auto targets = db::query_rows(connection,
                                        "SELECT COALESCE(username, '*') || '!' || COALESCE(ip_address, '*') FROM "
                                        "ban_entries ORDER BY 1",
                                        {}, db::read_text_column);
    ASSERT_TRUE(targets.has_value());
    EXPECT_EQ(*targets, c.ban_targets);
    const auto mallory = db::query_rows(connection, "SELECT reason FROM ban_entries WHERE username = 'mallory'", {},
                                        db::read_text_column);
    ASSERT_TRUE(mallory.has_value());
    EXPECT_EQ(*mallory, std::vector<std::string>{c.mallory_reason});
  }
}

// The initial grant of the point settings (10 by default) for every new account, read once for
// the list; a record's own points replace it.
TEST_F(LinkSyncReplaceTest, NewAccountsGetTheInitialGrantUnlessTheRecordBringsPoints) {
  accounts::LinkAccountRecord rich = account("bob");
  rich.points = 77;
  ASSERT_TRUE(replace_from_link_sync(database_, std::nullopt,
                                     std::vector{account("alice"), rich, account("carol")}, {},
                                     far_deadline())
                  .has_value());
  const auto balance = [&](std::string_view key) {
    return rows("SELECT balance FROM point_accounts JOIN users ON id = user_id WHERE username_key = '" +
                std::string(key) + "'");
  };
  EXPECT_EQ(balance("alice"), 10);
  EXPECT_EQ(balance("bob"), 77);
  EXPECT_EQ(balance("carol"), 10);
}

TEST_F(LinkSyncReplaceTest, TheLastRecordOfANameGivesThePassword) {
  accounts::LinkAccountRecord first = account("Carol");
  first.credential = protocol::SecretBytes("first-0123456789abcdef");
  accounts::LinkAccountRecord last = account("carol");
  last.credential = protocol::SecretBytes("last-0123456789abcdef");
  ASSERT_TRUE(replace_from_link_sync(database_, std::nullopt, std::vector{first, last}, {},
                                     far_deadline())
                  .has_value());
  db::Connection connection = temp_.connect();
  const std::string hash =
      db::query_single_row(connection,
                           "SELECT password_hash FROM users WHERE username_key = 'carol'", {},
                           db::read_text_column)
          .value();
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << hash;
  EXPECT_TRUE(security::verify_password_hash(hash, "last-0123456789abcdef").value());
  EXPECT_FALSE(security::verify_password_hash(hash, "first-0123456789abcdef").value());
}

// A credential that comes back as it is stored keeps its hash; a changed, new or differently
// stored one gets a fresh quick hash, and a stored value that cannot be opened is no reason to
// refuse the link.
TEST_F(LinkSyncReplaceTest, AStoredHashIsKeptOnlyForTheSameSlavanapCredential) {
  ASSERT_TRUE(replace_from_link_sync(database_, std::nullopt,
                                     std::vector{account("alice"), account("bob"), account("erin"),
                                                 account("frank")},
                                     {}, far_deadline())
                  .has_value());
  // frank's quick hash is hardened in the background before the next link-up.
  db::Connection connection = temp_.connect();
  const std::vector<db::RowId> frank =
      db::query_rows(connection, "SELECT id FROM users WHERE username_key = 'frank'", {},
                     [](const db::Row& row) -> std::expected<db::RowId, db::SqliteError> {
                       auto blob = row.blob(0);
                       if (!blob) return std::unexpected(std::move(blob.error()));
                       db::RowId id{};
                       std::copy(blob->begin(), blob->end(), id.begin());
                       return id;
                     })
          .value();
  ASSERT_EQ(frank.size(), 1u);
  const accounts::HardenedHash hardened{frank[0], hash_of("frank"),
                                        security::hash_password("pass-0123456789abcdef").value()};
  ASSERT_EQ(accounts::store_hardened_hashes(database_, {hardened}).value(), 1u);
  accounts::AccountWrite raw;
  raw.level = 1;
  raw.username = "carol";
  raw.credential = protocol::SecretBytes("pass-0123456789abcdef");  // the same bytes, stored raw
  raw.created_by = "op";
  raw.last_set_by = "op";
  raw.new_id = db::random_uuid_v4().value();
  ASSERT_TRUE(accounts::register_or_update_account(database_, raw).has_value());
  ASSERT_TRUE(db::execute_statement(connection,
                                    "UPDATE user_link_sync SET password_ciphertext = x'00' WHERE "
                                    "user_id = (SELECT id FROM users WHERE username_key = 'erin')",
                                    {})
                  .has_value());
  struct Case {
    std::string name;
    std::string credential;
    bool kept;
  };
  const std::vector<Case> cases{
      {"alice", "pass-0123456789abcdef", true},
      {"frank", "pass-0123456789abcdef", true},  // hardened: never replaced by a quick one
      {"bob", "changed-0123456789abcdef", false},
      {"carol", "pass-0123456789abcdef", false},  // raw: its hash is not of the SlavaNap form
      {"erin", "pass-0123456789abcdef", false},   // its sealed value does not open
      {"dave", "pass-0123456789abcdef", false},   // new
  };
  std::map<std::string, std::string> before;
  std::vector<accounts::LinkAccountRecord> incoming;
  for (const Case& c : cases) {
    before[c.name] = hash_of(c.name);
    accounts::LinkAccountRecord record = account(c.name);
    record.credential = protocol::SecretBytes(c.credential);
    incoming.push_back(std::move(record));
  }
  ASSERT_TRUE(
      replace_from_link_sync(database_, std::nullopt, incoming, {}, far_deadline()).has_value());
  for (const Case& c : cases) {
    const std::string after = hash_of(c.name);
    EXPECT_EQ(after == before[c.name], c.kept) << c.name;
    if (!c.kept) {
      EXPECT_TRUE(after.starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << c.name;
    }
    EXPECT_TRUE(security::verify_password_hash(after, c.credential).value()) << c.name;
  }
  EXPECT_EQ(hash_of("frank"), hardened.full_hash);
}

TEST_F(LinkSyncReplaceTest, AFailureHalfWayLeavesEverythingAsItWas) {
  add_ban("*", "10.0.0.*");
  ASSERT_TRUE(replace_from_link_sync(database_, std::nullopt, std::vector{account("alice")},
                                     {}, far_deadline())
                  .has_value());
  struct Case {
    const char* name;
    std::vector<AccountTransferTotals> totals;
    std::optional<std::vector<accounts::LinkAccountRecord>> accounts;
    db::StoreErrorKind expected;
  };
  accounts::LinkAccountRecord negative = account("dave");
  negative.uploads = -1;
  accounts::LinkAccountRecord reserved = account("zed");
  reserved.credential_is_slavanap = false;
  const std::vector<Case> cases{
      {"totals of an unknown account",
       {AccountTransferTotals{db::RowId{}, 1, 1}},
       std::vector{account("bob")},
       db::StoreErrorKind::InvalidStoredAccount},
      {"negative totals",
       {AccountTransferTotals{db::RowId{}, -1, 0}},
       std::vector{account("bob")},
       db::StoreErrorKind::InvalidStoredAccount},
      {"negative counter",
       {},
       std::vector{account("bob"), negative},
       db::StoreErrorKind::InvalidAccountInput},
      {"no credential flag", {}, std::vector{reserved}, db::StoreErrorKind::InvalidAccountInput},
  };
  for (const Case& c : cases) {
    auto result = replace_from_link_sync(database_, std::vector{link_ban("eve", std::nullopt)},
                                         c.accounts, c.totals, far_deadline());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.expected) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE ip_address = '10.0.0.*'"), 1) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries"), 1) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM users"), 1) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM registration_presence WHERE present = 1"), 1) << c.name;
  }
}

// The accounts hashed ahead are stored by the later write; a prepared set that is dropped
// unwritten stores nothing.
TEST_F(LinkSyncReplaceTest, AccountsPreparedAheadAreStoredOnlyByTheWrite) {
  {
    auto dropped = prepare_link_sync_accounts(database_, {account("carol")}, far_deadline());
    ASSERT_TRUE(dropped.has_value());
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM users"), 0);

  auto prepared = prepare_link_sync_accounts(database_, {account("alice"), account("bob")}, far_deadline());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM users"), 0);
  ASSERT_TRUE(write_prepared_link_sync(database_, std::nullopt, std::move(*prepared), {}, far_deadline()));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM users"), 2);

  auto late = prepare_link_sync_accounts(database_, {account("dave")}, std::chrono::steady_clock::now());
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind(), db::StoreErrorKind::SyncDeadlineExceeded);
}


}  // namespace
}  // namespace korvane::server_link_persistence

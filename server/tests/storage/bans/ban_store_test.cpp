#include "storage/bans/ban_store.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "ban_store_fixture.hpp"
#include "storage/bans/ban_store_lists.hpp"

namespace korvane::bans {
namespace {

constexpr std::int64_t kStoreNow = testing::kBanTestNow;

using BanStoreTest = testing::BanStoreFixture;

TEST_F(BanStoreTest, InsertRefusesTheSamePairInAnotherSpelling) {
  add("Alice", std::nullopt);
  auto again = insert_ban(database_, ban("alice ", "*.*.*.*"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), db::StoreErrorKind::BanAlreadyExists);
}

TEST_F(BanStoreTest, InsertRefusalsStoreNothing) {
  struct Case {
    const char* name;
    NewBan input;
  };
  std::vector<Case> cases;
  cases.push_back({"both wildcards", ban("*", "*")});
  cases.push_back({"no pattern", ban(std::nullopt, std::nullopt)});
  NewBan tab = ban("bob", std::nullopt);
  tab.admin = "o\tp";
  cases.push_back({"control character in admin", tab});
  NewBan c1 = ban("bob", std::nullopt);
  c1.admin = "o\xc2\x85p";
  cases.push_back({"C1 control in admin", c1});
  NewBan negative = ban("bob", std::nullopt);
  negative.banned_at = -1;
  cases.push_back({"negative banned_at", negative});
  cases.push_back({"negative expiry", ban("bob", std::nullopt, -5)});
  for (const Case& c : cases) {
    auto added = insert_ban(database_, c.input);
    ASSERT_FALSE(added.has_value()) << c.name;
    EXPECT_EQ(added.error().kind(), db::StoreErrorKind::InvalidAccountInput) << c.name;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_link_sync"), 0);
}

TEST_F(BanStoreTest, EmptyAdminAndReasonAreStoredAsPlaceholders) {
  NewBan input = ban("bob", std::nullopt);
  input.admin.clear();
  input.reason.clear();
  ASSERT_TRUE(insert_ban(database_, input).has_value());
  auto found = find_bans_for_target(database_, "BOB").value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->admin, "?");
  EXPECT_EQ(found->reason, "n/a");
  EXPECT_EQ(found->id, input.id);
}

TEST_F(BanStoreTest, MatchingActiveBans) {
  add("*", "10.0.0.*");
  add("b*", "*");
  add("carol", std::nullopt, kStoreNow);      // expires exactly now: still applies
  add("dave", std::nullopt, kStoreNow - 1);   // expired a second ago
  add(std::nullopt, "10.0.1.1-10.0.1.9");
  add(std::nullopt, "2001:db8::/32");
  struct Case {
    std::string_view user;
    std::string_view address;
    std::optional<std::string> expected_user;  // user pattern of the ban found
    std::optional<std::string> expected_address;
  };
  const std::vector<Case> cases{
      {"zed", "10.0.0.7", "*", "10.0.0.*"},
      {"BOB", "192.0.2.1", "b*", "*"},
      {"carol", "192.0.2.1", "carol", "*"},
      {"dave", "192.0.2.1", std::nullopt, std::nullopt},
      {"zed", "10.0.1.9", "*", "10.0.1.1-10.0.1.9"},
      {"zed", "10.0.1.10", std::nullopt, std::nullopt},  // numeric, not textual, range
      {"zed", "2001:db8::5", "*", "2001:db8::/32"},
      {"zed", "::ffff:10.0.0.5", std::nullopt, std::nullopt},  // mapped is not IPv4 here
      {"*", "*", std::nullopt, std::nullopt},  // "*" never matches
  };
  for (const Case& c : cases) {
    auto found = find_matching_active_ban(database_, c.user, c.address, kStoreNow);
    ASSERT_TRUE(found.has_value()) << c.user << " " << c.address;
    ASSERT_EQ(found->has_value(), c.expected_user.has_value()) << c.user << " " << c.address;
    if (!*found) continue;
    EXPECT_EQ((*found)->username, *c.expected_user);
    EXPECT_EQ((*found)->ip_address, *c.expected_address);
  }
}

TEST_F(BanStoreTest, DeleteReturnsTheBansOfThePair) {
  EXPECT_TRUE(delete_ban(database_, "nobody").value().empty());
  add("alice", std::nullopt);
  auto deleted = delete_ban(database_, "ALICE").value();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].username, "alice");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_link_sync"), 0);
}

TEST_F(BanStoreTest, ChangeExpiry) {
  add("alice", std::nullopt, kStoreNow + 100);
  // Same expiry, no reason: nothing to change.
  EXPECT_FALSE(change_ban_expiry(database_, "alice", kStoreNow + 100, "").value().has_value());
  EXPECT_FALSE(change_ban_expiry(database_, "nobody", 0, "x").value().has_value());
  auto too_late = change_ban_expiry(database_, "alice", 253402300800, std::nullopt);
  ASSERT_FALSE(too_late.has_value());
  EXPECT_EQ(too_late.error().kind(), db::StoreErrorKind::InvalidAccountInput);

  auto never = change_ban_expiry(database_, "alice", 0, std::nullopt).value();
  ASSERT_TRUE(never.has_value());
  EXPECT_TRUE(never->expiry_changed);
  EXPECT_FALSE(never->reason_changed);
  EXPECT_EQ(never->record.expires_at, 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE expires_at_utc IS NULL"), 1);
  EXPECT_EQ(rows("SELECT expires_at FROM ban_link_sync"), 0);

  auto reason = change_ban_expiry(database_, "alice", 0, "flood").value();
  ASSERT_TRUE(reason.has_value());
  EXPECT_FALSE(reason->expiry_changed);
  EXPECT_TRUE(reason->reason_changed);
  EXPECT_EQ(find_bans_for_target(database_, "alice").value()->reason, "flood");
}

TEST_F(BanStoreTest, RecordAttemptKeepsTheOtherIdentity) {
  add("*", "10.0.0.*");
  add("bob", "*");
  const BanRecord by_address = find_bans_for_target(database_, "10.0.0.*").value().value();
  const BanRecord by_user = find_bans_for_target(database_, "bob").value().value();
  ASSERT_TRUE(record_ban_sync_attempt(database_, by_address.id, "bob", "10.0.0.7", kStoreNow).has_value());
  ASSERT_TRUE(record_ban_sync_attempt(database_, by_address.id, "bob", "10.0.0.7", kStoreNow).has_value());
  ASSERT_TRUE(record_ban_sync_attempt(database_, by_user.id, "bob", "10.0.0.7", kStoreNow).has_value());
  const BanRecord address_after = find_bans_for_target(database_, "10.0.0.*").value().value();
  EXPECT_EQ(address_after.tries, 2u);
  EXPECT_EQ(address_after.using_value, "bob");
  EXPECT_EQ(address_after.last_attempt, static_cast<std::uint64_t>(kStoreNow));
  EXPECT_EQ(find_bans_for_target(database_, "bob").value()->using_value, "10.0.0.7");
  auto gone = record_ban_sync_attempt(database_, BanId{}, "bob", "10.0.0.7", kStoreNow);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), db::StoreErrorKind::Storage);
}

TEST_F(BanStoreTest, RemoveExpiredKeepsActiveBans) {
  add("never", std::nullopt);
  add("at-now", std::nullopt, kStoreNow);
  add("old", std::nullopt, kStoreNow - 10);
  add("older", std::nullopt, kStoreNow - 1);
  {
    db::Connection c = temp_.connect();
    db::testing::exec(c,
                      "UPDATE ban_link_sync SET banned_at = 5 WHERE ban_id = (SELECT id FROM "
                      "ban_entries WHERE username = 'older')");
  }
  auto removed = remove_expired_bans(database_, kStoreNow).value();
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].username, "older");  // lower banned_at first
  EXPECT_EQ(removed[1].username, "old");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries"), 2);
}

TEST_F(BanStoreTest, ImportSkipsKnownPairsAndRefusesBadRecordsWhole) {
  ImportedBan first{.admin = "", .using_value = "", .reason = "", .username = "Eve",
                    .ip_address = std::nullopt, .banned_at = kStoreNow};
  ImportedBan same = first;
  same.username = " eve";
  EXPECT_EQ(import_bans(database_, std::vector{first, same}).value(), 1u);

  ImportedBan bad = first;
  bad.username = "mallory";
  bad.tries = -1;
  ImportedBan good = first;
  good.username = "trent";
  auto refused = import_bans(database_, std::vector{good, bad});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), db::StoreErrorKind::InvalidAccountInput);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE banned_at_utc = '2023-11-14T22:13:20Z' "
                 "AND expires_at_utc IS NULL AND reason = 'n/a'"),
            1);
}

TEST_F(BanStoreTest, LimitedListFailsAboveItsLimit) {
  add("a", std::nullopt);
  add("b", std::nullopt);
  ASSERT_EQ(list_active_bans_limited(database_, 2, kStoreNow).value().size(), 2u);
  add("c", std::nullopt);
  auto over = list_active_bans_limited(database_, 2, kStoreNow);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), db::StoreErrorKind::InvalidSchema);
  EXPECT_EQ(list_active_bans(database_, kStoreNow).value().size(), 3u);
}

TEST_F(BanStoreTest, BanPageWalksWithACursorAndTurnsStaleOnChange) {
  add("a", std::nullopt);
  add("b", std::nullopt);
  add("c", std::nullopt);
  const BanPageOutcome first = read_ban_page(database_, {std::nullopt, 2});
  ASSERT_EQ(first.kind, BanPageOutcomeKind::Page);
  ASSERT_EQ(first.page.items.size(), 2u);
  EXPECT_EQ(first.page.total, 3);
  ASSERT_TRUE(first.page.next_cursor.has_value());
  EXPECT_EQ(*first.page.next_cursor, first.page.items[1].id_hex);
  EXPECT_LT(first.page.items[0].id_hex, first.page.items[1].id_hex);

  const BanPageCursor cursor{first.page.tag, *first.page.next_cursor};
  const BanPageOutcome second = read_ban_page(database_, {cursor, 2});
  ASSERT_EQ(second.kind, BanPageOutcomeKind::Page);
  ASSERT_EQ(second.page.items.size(), 1u);
  EXPECT_FALSE(second.page.next_cursor.has_value());

  const BanRecord a = find_bans_for_target(database_, "a").value().value();
  ASSERT_TRUE(record_ban_sync_attempt(database_, a.id, "a", "1.2.3.4", kStoreNow).has_value());
  EXPECT_EQ(read_ban_page(database_, {cursor, 2}).kind, BanPageOutcomeKind::Stale);
}

}  // namespace
}  // namespace korvane::bans

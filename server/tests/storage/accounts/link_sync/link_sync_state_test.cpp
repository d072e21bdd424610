#include "storage/accounts/link_sync/link_sync_state.hpp"

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"
#include "storage/accounts/account_level.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

constexpr std::string_view kStateBits = "SELECT state_bits FROM user_link_sync WHERE user_id = ?1";
constexpr std::string_view kLastSeenQuery = "SELECT last_seen FROM user_link_sync WHERE user_id = ?1";

class LinkSyncStateTest : public AccountStoreTest {};

TEST_F(LinkSyncStateTest, FlagsAndModes) {
  const AccountId id = add_account("Flagged", "pw");
  EXPECT_EQ(compare_and_set_muzzle_flag(db(), id, false, true), true);
  EXPECT_EQ(compare_and_set_muzzle_flag(db(), id, false, true), false);
  EXPECT_EQ(value_for(kStateBits, id), 1);
  ASSERT_TRUE(set_account_cloak_flag(db(), id, true).has_value());
  run_for("UPDATE user_link_sync SET state_bits = state_bits | 2 WHERE user_id = ?1", id);
  ASSERT_TRUE(save_user_mode_bits(db(), id, 0x4000, true).has_value());
  EXPECT_EQ(value_for(kStateBits, id), 0x4009);
  EXPECT_EQ(value_for("SELECT generic_wallop_preference = 'hidden' FROM user_state WHERE user_id = ?1", id), 1);

  const std::uint64_t clock = db().clock().value();
  auto muzzle_bit = save_user_mode_bits(db(), id, 0x1, false);
  ASSERT_FALSE(muzzle_bit.has_value());
  EXPECT_EQ(muzzle_bit.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
  EXPECT_EQ(db().clock().value(), clock);

  ASSERT_TRUE(unregister_account(db(), id).has_value());
  auto cloak = set_account_cloak_flag(db(), id, false);
  ASSERT_FALSE(cloak.has_value());
  EXPECT_EQ(cloak.error().kind(), db::StoreErrorKind::AccountNotFound);
  EXPECT_EQ(value_for(kStateBits, id), 0x4009);
}

TEST_F(LinkSyncStateTest, LoginAddressesKeepTheOtherFamily) {
  const AccountId id = add_account("Traveller", "pw");
  run_for("UPDATE user_link_sync SET last_seen = 1000 WHERE user_id = ?1", id);
  ASSERT_TRUE(record_login_address(db(), id, *LoginAddress::parse("::ffff:192.0.2.7"), 900).has_value());
  EXPECT_EQ(value_for("SELECT last_ipv4 FROM user_link_sync WHERE user_id = ?1", id), 117571776);
  EXPECT_EQ(value_for(kLastSeenQuery, id), 1000);
  ASSERT_TRUE(record_login_address(db(), id, *LoginAddress::parse("2001:db8::1"), 2000).has_value());
  EXPECT_EQ(value_for("SELECT last_ipv6 = '2001:db8::1' AND last_ipv4 = 117571776 FROM "
                      "user_link_sync WHERE user_id = ?1",
                      id),
            1);
  EXPECT_EQ(value_for(kLastSeenQuery, id), 2000);
  auto late = record_login_address(db(), id, *LoginAddress::parse("10.0.0.1"),
                                   std::uint64_t{1} << 63);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind(), db::StoreErrorKind::InvalidSchema);
}

TEST_F(LinkSyncStateTest, TouchesAreStrictlyNewer) {
  const AccountId id = add_account("Toucher", "pw");
  auto first = touch_link_sync_account(db(), id);
  auto second = touch_link_sync_account(db(), std::string_view("TOUCHER"));
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->first.last_seen, (*first)->first.last_seen + 1);
  EXPECT_EQ((*second)->first.id, id);
  EXPECT_EQ(ok(touch_link_sync_account(db(), std::string_view("nobody"))), std::nullopt);
}

TEST_F(LinkSyncStateTest, ListHonoursItsLimitAndRowChecks) {
  add_account("b", "pw");
  add_account("A", "pw");
  const AccountId c = add_account("c", "pw");
  auto over = list_link_sync_accounts(db(), 2);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), db::StoreErrorKind::InvalidSchema);
  auto all = ok(list_link_sync_accounts(db(), 3));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].username, "A");
  EXPECT_EQ(all[2].username, "c");
  run_for("UPDATE users SET password_kind = 'generated' WHERE id = ?1", c);
  run_for("UPDATE user_link_sync SET credential_encoding = 'slavanap_encoded' WHERE user_id = ?1", c);
  auto damaged = read_link_sync_account(db(), c);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
}

TEST_F(LinkSyncStateTest, LinkExportRowsHoldOnlyThePresentAccount) {
  const AccountId kept = add_account("Kept", "pw");
  const AccountId gone = add_account("Gone", "pw");
  ASSERT_TRUE(unregister_account(db(), gone).has_value());
  auto connection = db::configure_connection(db());
  ASSERT_TRUE(connection.has_value());
  auto rows = ok(load_present_link_export_rows(*connection, kept));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].username, "Kept");
  EXPECT_TRUE(ok(load_present_link_export_rows(*connection, gone)).empty());
  EXPECT_TRUE(ok(load_present_link_export_rows(*connection, AccountId{})).empty());
}

TEST_F(LinkSyncStateTest, LinkCredentialMatchesInSlavanapForm) {
  const AccountId id = add_account("Linked", "hunter2");
  const protocol::SecretBytes form =
      security::slavanap_encode_password(std::string_view("hunter2"));
  EXPECT_EQ(ok(match_link_credential(db(), "LINKED", form.expose().view())), id);
  EXPECT_EQ(ok(match_link_credential(db(), "linked", "hunter2")), std::nullopt);
  run_for("UPDATE user_link_sync SET password_ciphertext = NULL WHERE user_id = ?1", id);
  EXPECT_EQ(ok(match_link_credential(db(), "linked", form.expose().view())), std::nullopt);
}

TEST_F(LinkSyncStateTest, TransferTotalsAndBalances) {
  const AccountId id = add_account("Counter", "pw");
  ASSERT_TRUE(save_transfer_totals(db(), id, 7, 9).has_value());
  EXPECT_EQ(value_for("SELECT downloads * 10 + uploads FROM user_link_sync WHERE user_id = ?1", id), 79);
  auto huge = save_transfer_totals(db(), id, std::uint64_t{1} << 63, 0);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind(), db::StoreErrorKind::InvalidStoredAccount);
  auto balances = ok(list_point_balances(db()));
  ASSERT_EQ(balances.count(id), 1u);
  EXPECT_EQ(balances[id], 10);
}

}  // namespace
}  // namespace korvane::accounts

namespace korvane::accounts {
namespace {

LinkSyncAccountRow valid_row(std::string_view name) {
  LinkSyncAccountRow row;
  row.id = db::Blob(16, 0x11);
  row.username = std::string(name);
  row.password_kind = "normal";
  row.credential_encoding = "raw";
  row.level = 1;
  row.downloads = 3;
  row.created = 100;
  row.created_by = "server";
  row.last_set_by = "server";
  return row;
}

// The checks of one row in their order: the id, the encoding, the kind for that encoding, the
// level (all InvalidStoredAccount), then the counters and times (InvalidSchema); texts are
// compared byte for byte. One refused row refuses the whole read, wherever it stands.
TEST(MapLinkSyncAccountRows, EveryRowIsCheckedAndOneRefusalRefusesAll) {
  using Kind = db::StoreErrorKind;
  using Change = void (*)(LinkSyncAccountRow&);
  struct Case {
    const char* name;
    Change change;
    std::optional<Kind> refusal;
  };
  const Case cases[] = {
      {"valid", [](LinkSyncAccountRow&) {}, std::nullopt},
      {"id of 15 bytes", [](LinkSyncAccountRow& r) { r.id.resize(15); }, Kind::InvalidStoredAccount},
      {"id of 17 bytes", [](LinkSyncAccountRow& r) { r.id.push_back(0); }, Kind::InvalidStoredAccount},
      {"generated with raw", [](LinkSyncAccountRow& r) { r.password_kind = "generated"; }, std::nullopt},
      {"generated with slavanap_encoded",
       [](LinkSyncAccountRow& r) {
         r.password_kind = "generated";
         r.credential_encoding = "slavanap_encoded";
       },
       Kind::InvalidStoredAccount},
      {"slavanap_encoded", [](LinkSyncAccountRow& r) { r.credential_encoding = "slavanap_encoded"; }, std::nullopt},
      {"RAW in upper case", [](LinkSyncAccountRow& r) { r.credential_encoding = "RAW"; }, Kind::InvalidStoredAccount},
      {"encoding with a leading space", [](LinkSyncAccountRow& r) { r.credential_encoding = " raw"; },
       Kind::InvalidStoredAccount},
      {"Normal with a capital", [](LinkSyncAccountRow& r) { r.password_kind = "Normal"; }, Kind::InvalidStoredAccount},
      {"kind with a leading space", [](LinkSyncAccountRow& r) { r.password_kind = " normal"; },
       Kind::InvalidStoredAccount},
      {"level 5", [](LinkSyncAccountRow& r) { r.level = 5; }, std::nullopt},
      {"level 6", [](LinkSyncAccountRow& r) { r.level = 6; }, Kind::InvalidStoredAccount},
      {"level -1", [](LinkSyncAccountRow& r) { r.level = -1; }, Kind::InvalidStoredAccount},
      {"negative uploads", [](LinkSyncAccountRow& r) { r.uploads = -1; }, Kind::InvalidSchema},
      {"negative last seen", [](LinkSyncAccountRow& r) { r.last_seen = -1; }, Kind::InvalidSchema},
      {"negative created", [](LinkSyncAccountRow& r) { r.created = -1; }, Kind::InvalidSchema},
      {"level 6 before negative uploads",
       [](LinkSyncAccountRow& r) {
         r.level = 6;
         r.uploads = -1;
       },
       Kind::InvalidStoredAccount},
  };
  for (const Case& c : cases) {
    for (std::size_t position = 0; position < 3; ++position) {
      std::vector<LinkSyncAccountRow> rows = {valid_row("a"), valid_row("b"), valid_row("c")};
      c.change(rows[position]);
      auto mapped = map_link_sync_account_rows(std::move(rows));
      if (c.refusal) {
        ASSERT_FALSE(mapped.has_value()) << c.name << " at " << position;
        EXPECT_EQ(mapped.error().kind(), *c.refusal) << c.name << " at " << position;
      } else {
        ASSERT_TRUE(mapped.has_value()) << c.name << ": " << mapped.error().debug_string();
        ASSERT_EQ(mapped->size(), 3u) << c.name;
        EXPECT_EQ((*mapped)[0].username, "a");
        EXPECT_EQ((*mapped)[2].username, "c");
      }
    }
  }
}

TEST(MapLinkSyncAccountRows, ValuesAreCarriedOver) {
  EXPECT_EQ(map_link_sync_account_rows({}).value(), std::vector<LinkSyncAccount>{});

  LinkSyncAccountRow row = valid_row("Alice");
  row.credential_encoding = "slavanap_encoded";
  row.password_ciphertext = db::Blob{};  // empty stays empty
  row.level = 5;
  row.uploads = 7;
  row.last_ipv4 = 0x0100007f;
  row.last_seen = 200;
  row.state_bits = 9;
  LinkSyncAccountRow without = valid_row("Bob");  // NULL ciphertext
  LinkSyncAccount alice;
  alice.id.fill(0x11);
  alice.username = "Alice";
  alice.level = 5;
  alice.password_ciphertext = db::Blob{};
  alice.slavanap_encoded = true;
  alice.downloads = 3;
  alice.uploads = 7;
  alice.last_ipv4 = 0x0100007f;
  alice.last_seen = 200;
  alice.state_bits = 9;
  alice.created = 100;
  alice.created_by = "server";
  alice.last_set_by = "server";
  LinkSyncAccount bob = alice;
  bob.username = "Bob";
  bob.level = 1;
  bob.password_ciphertext = std::nullopt;
  bob.slavanap_encoded = false;
  bob.uploads = bob.last_ipv4 = bob.last_seen = bob.state_bits = 0;
  auto mapped = map_link_sync_account_rows({row, without});
  ASSERT_TRUE(mapped.has_value()) << mapped.error().debug_string();
  EXPECT_EQ(*mapped, (std::vector<LinkSyncAccount>{alice, bob}));
}

}  // namespace
}  // namespace korvane::accounts

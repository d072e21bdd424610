// Which checks the verification of each schema version runs: a database migrated to a level,
// then damaged by hand, is verified as of that level alone.

#include <gtest/gtest.h>

#include "storage/db/schema/schema_verification.hpp"
#include "migration_fixture.hpp"

namespace korvane::db::schema {
namespace {

using db::testing::exec;
using db::testing::TempDatabase;
using testing::migrate_to;

TEST(SchemaVerification, EachVersionRunsExactlyItsChecks) {
  // The audit index is proved by step 9's check, the renamed column by step 5's alone, the
  // dropped trigger by step 33's.
  constexpr std::string_view kDropAuditIndex = "DROP INDEX audit_events_retention_occurred_at";
  constexpr std::string_view kRenameMemberLimit =
      "ALTER TABLE registered_channels RENAME COLUMN member_limit TO channel_member_limit";
  constexpr std::string_view kDropSenderTrigger = "DROP TRIGGER users_announcement_sender_insert";
  // Dropping a trigger a level never made fails as SQL; a harmless statement stands in
  // where a level does not have it.
  constexpr std::string_view kDropRegisteredRowTrigger =
      "DROP TRIGGER IF EXISTS registered_user_rows_user_link_sync_update";
  constexpr std::string_view kDropPackedRowTrigger =
      "DROP TRIGGER IF EXISTS registered_user_packed_user_link_sync_update";
  constexpr std::string_view kDropChangeOrders = "DROP TABLE IF EXISTS account_change_orders";
  constexpr std::string_view kDropSettingOrders = "DROP TABLE IF EXISTS channel_setting_orders";
  constexpr std::string_view kDropBanOrders = "DROP TABLE IF EXISTS channel_ban_orders";
  constexpr std::string_view kDropStateOrders = "DROP TABLE IF EXISTS user_state_orders";
  constexpr std::string_view kChangePackingView =
      "DROP VIEW IF EXISTS registered_user_packing; CREATE VIEW registered_user_packing AS SELECT "
      "'alice' AS username_key, x'0a' AS user_id, x'00' AS packed";
  const struct {
    std::string_view why;
    std::string_view damage;
    std::int64_t level;  // migrated to and verified as of
    bool accepted;
  } cases[] = {
      {"its own check", kDropAuditIndex, 9, false},
      {"before 16 a version proves only its own step", kDropAuditIndex, 12, true},
      {"from 16 on the checks of 9 and 10 run again", kDropAuditIndex, 16, false},
      {"the current level runs them too", kDropAuditIndex, 71, false},
      {"steps 44 to 58 have no verification", kDropAuditIndex, 50, true},
      {"its own check", kRenameMemberLimit, 5, false},
      {"6 runs the check of 5 again", kRenameMemberLimit, 6, false},
      {"8 does not", kRenameMemberLimit, 8, true},
      {"the chain from 16 does not hold 5", kRenameMemberLimit, 16, true},
      {"its own check", kDropSenderTrigger, 33, false},
      {"34 is verified as 33", kDropSenderTrigger, 34, false},
      {"and so is 35", kDropSenderTrigger, 35, false},
      {"later versions keep it", kDropSenderTrigger, 43, false},
      {"its own check", kDropRegisteredRowTrigger, 66, false},
      {"65 knows nothing of it", kDropRegisteredRowTrigger, 65, true},
      {"67 replaced it", kDropRegisteredRowTrigger, 67, true},
      {"its own check", kDropPackedRowTrigger, 67, false},
      {"66 knows nothing of it", kDropPackedRowTrigger, 66, true},
      {"its own check", kChangePackingView, 67, false},
      {"66 knows nothing of it", kChangePackingView, 66, true},
      {"its own check", kDropChangeOrders, 68, false},
      {"67 knows nothing of it", kDropChangeOrders, 67, true},
      {"its own check", kDropBanOrders, 69, false},
      {"68 knows nothing of it", kDropBanOrders, 68, true},
      {"its own check", kDropSettingOrders, 70, false},
      {"69 knows nothing of it", kDropSettingOrders, 69, true},
      {"its own check", kDropStateOrders, 71, false},
      {"70 knows nothing of it", kDropStateOrders, 70, true},
  };
  for (const auto& tc : cases) {
    const std::string label = std::string(tc.damage) + " at " + std::to_string(tc.level) + ": " +
                              std::string(tc.why);
    TempDatabase db;
    migrate_to(db, tc.level);
    Connection c = db.connect();
    exec(c, tc.damage);
    auto verified = verify_after_step(c, tc.level);
    EXPECT_EQ(verified.has_value(), tc.accepted) << label;
    if (!verified) {
      EXPECT_EQ(verified.error().kind(), StoreErrorKind::InvalidSchema) << label;
    }
  }
}

}  // namespace
}  // namespace korvane::db::schema

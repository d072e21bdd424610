#include "app/import/import_summary.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "import_installation.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

// Every key, in byte order, with the empty lists and the nulls of an installation without a
// message of the day.
TEST(ImportSummary, WritesEveryKeyInByteOrder) {
  const db::testing::TempDatabase temp;
  const db::MainDatabase target{db::schema::open_main_database(temp.path()).value()};
  testing::write_installation(temp.dir() / "facenap", {}, false);
  const FaceNapSource source = testing::load_installation(temp.dir() / "facenap");
  const FaceNapImportPlan plan = plan_facenap_import(source, target).value();
  ASSERT_FALSE(source.bans_sha256.has_value());

  const std::string json = import_summary_json(source, plan, {"main-pre-import-1.sqlite", 0, 2, {4}});
  EXPECT_EQ(json, R"({"backupFile":"main-pre-import-1.sqlite","bansSha256":null,"clearedLeechActivityLines":[3],)"
                  R"("configSha256":")" + source.config_sha256 +
                      R"(","deferredConfigKeys":[],"discardedUserModeStateBits":[],"discardedUserModeTokens":[],)"
                      R"("duplicateBanLines":[],"enabledTwoByteUsernames":false,"expiredBanLines":[],)"
                      R"("importedBans":0,"importedConfigKeys":)" + std::to_string(plan.summary.imported_keys) +
                      R"(,"importedLinkedServers":1,"importedUsers":2,"motdSha256":null,"rejectedNameLines":[],)"
                      R"("reservedNameLines":[],"serversSha256":")" + source.servers_sha256 +
                      R"(","skippedLines":[],"unusablePasswordLines":[4],"usersLayout":"facenap","usersSha256":")" +
                      source.users_sha256 + R"("})");
}

}  // namespace
}  // namespace korvane::facenap_import

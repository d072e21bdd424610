// The schema level of a data root over the real binary: a data root left at level 65 (before the
// registered-user list's two steps) opens, is brought to the current level and serves the list,
// and a backup at level 65 is staged for a restore, upgraded;
// one at a level this build does not know is refused with one line and left byte for byte as it
// was, nothing written beside it.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace schema_level_end_to_end {

using namespace test_helpers;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SchemaLevelEndToEnd : public LoopbackServerTest {
 protected:
  // A registered user stored while the data root is at the current level; the level-65 test then
  // takes the list's objects away, and the upgrade must build them again from the accounts.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
      store_account(database, "earlier", "pw", 1);
    }));
  }

  // Runs the statements on the stopped data root's database.
  void change_database(const std::vector<std::string>& statements) {
    auto connection = db::open_connection(root / "main.sqlite", db::kOpenMainDatabase);
    ASSERT_TRUE(connection.has_value());
    for (const auto& statement : statements) {
      const auto done = db::execute_batch(*connection, statement);
      ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().message.value_or("");
    }
  }

  std::vector<std::string> query_texts(std::string_view sql) {
    auto connection = db::open_connection(root / "main.sqlite", db::kOpenMainDatabase);
    EXPECT_TRUE(connection.has_value());
    if (!connection) return {};
    auto rows = db::query_rows(*connection, sql, {}, [](const db::Row& row) { return row.text(0); });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
};

TEST_F(SchemaLevelEndToEnd, ADataRootAtLevel65IsBroughtToTheCurrentLevel) {
  // Level 65 as an earlier build left it: without the registered-user list's table, view and
  // triggers, without the accounts' change orders and the channels' setting orders, and without their history rows.
  std::vector<std::string> downgrade;
  for (const auto& trigger :
       query_texts("SELECT name FROM sqlite_schema WHERE type = 'trigger' AND name LIKE 'registered_user_packed_%'")) {
    downgrade.push_back("DROP TRIGGER " + trigger);
  }
  ASSERT_EQ(downgrade.size(), 23u);
  downgrade.push_back("DROP VIEW registered_user_packing");
  downgrade.push_back("DROP TABLE registered_user_packed");
  // Nor the accounts' change orders of step 68.
  downgrade.push_back("DROP TABLE account_change_orders");
  // Nor the registered channels' setting orders of step 70.
  downgrade.push_back("DROP TABLE channel_setting_orders");
  // Nor the channel ban orders of step 69.
  downgrade.push_back("DROP TABLE channel_ban_orders");
  // Nor the user bans' and muzzles' orders of step 71.
  downgrade.push_back("DROP TABLE user_state_orders");
  downgrade.push_back("DELETE FROM schema_migrations WHERE version > 65");
  downgrade.push_back("PRAGMA user_version = 65");
  ASSERT_NO_FATAL_FAILURE(change_database(downgrade));
  const std::string at_65 = file_bytes(root / "main.sqlite");

  ASSERT_NO_FATAL_FAILURE(serve_console());
  // A backup made at level 65 is taken for a restore too: the staged copy is upgraded.
  const HttpAnswer staged = http_request(admin_port, "PUT", "/api/v1/admin/restore/file",
                                         {"Origin: http://127.0.0.1:" + std::to_string(admin_port)}, at_65);
  EXPECT_EQ(staged.status, 200) << staged.body;
  {
    auto pending = db::open_connection(root / "state" / "pending-restore.sqlite", db::kOpenMainDatabase);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(db::read_pragma_integer(*pending, "user_version").value_or(0), db::schema::kCurrentSchemaLevel);
  }
  const HttpAnswer listed = http_request(admin_port, "GET", "/api/v1/admin/users/registered");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("earlier"), std::string::npos) << listed.body;
  stop();
  EXPECT_EQ(query_texts("SELECT CAST(MAX(version) AS TEXT) FROM schema_migrations"),
            std::vector<std::string>{std::to_string(db::schema::kCurrentSchemaLevel)});
}

TEST_F(SchemaLevelEndToEnd, ALevelThisBuildDoesNotKnowIsRefusedAndNothingIsWritten) {
  const std::string next = std::to_string(db::schema::kCurrentSchemaLevel + 1);
  ASSERT_NO_FATAL_FAILURE(change_database({"PRAGMA user_version = " + next}));
  const auto database = root / "main.sqlite";
  const std::string before = file_bytes(database);
  const auto entries = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto listed_before = entries();

  ServerProcess refused({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
  const auto result = refused.finish_within(std::chrono::seconds(120));
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->exit_code, 0);
  const std::string line = "database migration version " + next + " is newer than this binary\n";
  EXPECT_NE(result->err.find(line), std::string::npos) << result->err;
  EXPECT_EQ(result->err.find(line), result->err.rfind(line));
  EXPECT_EQ(result->err.find(std::string(kReadyBanner)), std::string::npos);
  EXPECT_EQ(file_bytes(database), before);
  EXPECT_EQ(entries(), listed_before);
}

}  // namespace schema_level_end_to_end
}  // namespace korvane::end_to_end

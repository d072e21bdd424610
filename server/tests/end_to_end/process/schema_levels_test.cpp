// Data roots written by other builds meeting the real binary: one left at an older schema level is
// upgraded and serves its registered accounts; one at a level this build does not know is refused
// with one line and left byte for byte as it was.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "clients/signed_in_console.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/migration_runner.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace schema_levels_end_to_end {

using namespace test_helpers;

// The last level before the registered-user list got rows of its own.
constexpr std::int64_t kLevelBeforeRegisteredRows = 65;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries_of(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

std::int64_t integer_of(const db::MainDatabase& database, std::string_view sql) {
  auto connection = database.reader();
  EXPECT_TRUE(connection);
  if (!connection) return -1;
  auto value = db::query_single_row(*connection, sql, {}, db::read_integer_column);
  EXPECT_TRUE(value) << sql;
  return value ? *value : -1;
}

class SchemaLevelsEndToEnd : public SignedInConsoleTest {
 protected:
  // A data root whose main.sqlite an older build left at `level`, holding the loopback settings
  // and two accounts stored at that level.
  void prepare_at_level(std::int64_t level) {
    root = scratch / "root";
    port = client_port_held.port();
    std::filesystem::create_directory(root);
    ::chmod(root.c_str(), 0700);
    db::MainDatabase database(root / "main.sqlite");
    {
      auto writer = database.writer();
      ASSERT_TRUE(writer) << writer.error().debug_string();
      auto migrated = db::schema::run_migrations_up_to(*writer, level);
      ASSERT_TRUE(migrated) << migrated.error().debug_string();
    }
    ASSERT_NO_FATAL_FAILURE(store_account(database, "alice", "pw", 1));
    ASSERT_NO_FATAL_FAILURE(store_account(database, "bob", "pw", 2));
    ASSERT_NO_FATAL_FAILURE(save_loopback_settings_in(database, port));
    ASSERT_EQ(integer_of(database, "PRAGMA user_version"), level);
    database.close_idle_connections();
  }
};

TEST_F(SchemaLevelsEndToEnd, AnOlderDataRootIsUpgradedAndListsItsAccounts) {
  ASSERT_NO_FATAL_FAILURE(prepare_at_level(kLevelBeforeRegisteredRows));
  ASSERT_NO_FATAL_FAILURE(serve_signed_in());

  const HttpAnswer listed = get("/api/v1/admin/users/registered");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(R"("username":"alice")"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"("username":"bob")"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"("totalCount":2)"), std::string::npos) << listed.body;
  stop();

  const db::MainDatabase database(root / "main.sqlite");
  EXPECT_EQ(integer_of(database, "PRAGMA user_version"), db::schema::kCurrentSchemaLevel);
  EXPECT_EQ(integer_of(database, "SELECT MAX(version) FROM schema_migrations"), db::schema::kCurrentSchemaLevel);
  EXPECT_EQ(integer_of(database, "SELECT COUNT(*) FROM registered_user_packed"), 2);
  // The accounts' change orders start empty: no level or password the older build set has one.
  EXPECT_EQ(integer_of(database, "SELECT COUNT(*) FROM account_change_orders"), 0);
  // So do the registered channels' setting orders: every stored setting is held without one.
  EXPECT_EQ(integer_of(database, "SELECT COUNT(*) FROM channel_setting_orders"), 0);
  // Nor have the registered channels' bans: the next change of each ban text counts as the latest.
  EXPECT_EQ(integer_of(database, "SELECT COUNT(*) FROM channel_ban_orders"), 0);
  // So do the user bans' and muzzles' orders: a ban the older build stored has none.
  EXPECT_EQ(integer_of(database, "SELECT COUNT(*) FROM user_state_orders"), 0);
}

TEST_F(SchemaLevelsEndToEnd, ADataRootFromANewerBuildIsRefusedAndLeftAsItWas) {
  // Rollback-journal form, as a copy made by another tool may be: turning it to WAL would
  // already rewrite the file's header.
  const struct {
    std::string_view name;
    std::string_view change;
    std::int64_t reported;
  } cases[] = {
      {"a newer user_version", "PRAGMA user_version = 72", 72},
      {"a newer step recorded", "INSERT INTO schema_migrations VALUES (73, 0, 'a-later-step-v73')", 73},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScratchDir dir;
    const auto newer = dir / "root";
    ASSERT_EQ(run_server({"init", "--data-dir", newer}).exit_code, 0);
    {
      const db::MainDatabase database(newer / "main.sqlite");
      auto writer = database.writer();
      ASSERT_TRUE(writer);
      ASSERT_TRUE(db::execute_batch(*writer, "PRAGMA journal_mode = DELETE"));
      ASSERT_TRUE(db::execute_batch(*writer, tc.change));
    }
    const auto main_file = newer / "main.sqlite";
    const std::string before = file_bytes(main_file);
    const std::vector<std::string> entries_before = entries_of(newer);

    const ProcessResult result = run_server({"serve", "--data-root", newer});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "failed to open persistent storage: database migration version " +
                              std::to_string(tc.reported) + " is newer than this binary\n");
    EXPECT_EQ(file_bytes(main_file) == before, true) << "main.sqlite was written";
    EXPECT_EQ(entries_of(newer), entries_before);
  }
}

}  // namespace schema_levels_end_to_end
}  // namespace korvane::end_to_end

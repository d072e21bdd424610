#include "app/runtime/operator_notices/operator_notice_settings_load.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "../../../storage/db/schema/migrated_database.hpp"

namespace korvane::runtime_bootstrap::operator_notices {
namespace {

constexpr std::string_view kDegraded = "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED error=";

class OperatorNoticeLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(main_.database.has_value());
    c_ = main_.temp.connect();
  }
  void run(std::string_view sql, std::initializer_list<db::SqlValue> values = {}) {
    auto done = db::execute_statement(c_, sql, values);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  void store(std::string_view json) {
    run("INSERT OR REPLACE INTO app_settings (section, revision, json_value, updated_at, updated_by) "
        "VALUES ('operator_notices', 1, ?1, 'now', 'test')",
        {json});
  }

  const db::MainDatabase& database() const { return *main_.database; }

  db::schema::testing::MigratedDatabase main_;
  db::Connection c_;
};

TEST_F(OperatorNoticeLoadTest, AbsentRowIsTrueWithoutALine) {
  std::ostringstream out;
  EXPECT_TRUE(load_operator_notice_settings(database(), out).wallop_server_bans());
  EXPECT_EQ(out.str(), "");
}

TEST_F(OperatorNoticeLoadTest, StoredDocuments) {
  struct Case {
    const char* stored;
    bool wallop;
    bool degraded;
  };
  const Case cases[] = {
      {R"({"wallopServerBans":false})", false, false},
      {R"( {"wallopServerBans": true} )", true, false},
      {"[false]", false, false},
      {R"({"retentionDays":7,"wallopServerBans":false})", false, false},  // other keys are kept by the save
      {R"({"retentionDays":7})", true, false},                              // the key absent
      {R"({"wallopServerBans":false} x)", true, true},                     // trailing characters
      {R"({"wallopServerBans":false}{})", true, true},
      {R"({"wallopServerBans":"no"})", true, true},
      {R"({"wallopServerBans":false,"wallopServerBans":false})", true, true},
      {"[false,true]", true, true},
      {"not json", true, true},
      {"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    store(c.stored);
    std::ostringstream out;
    EXPECT_EQ(load_operator_notice_settings(database(), out).wallop_server_bans(), c.wallop);
    if (c.degraded) {
      EXPECT_TRUE(out.str().starts_with(kDegraded)) << out.str();
      EXPECT_TRUE(out.str().ends_with("\n"));
      EXPECT_GT(out.str().size(), kDegraded.size() + 1);
    } else {
      EXPECT_EQ(out.str(), "");
    }
  }
}

TEST_F(OperatorNoticeLoadTest, StorageFailuresFallBackToTrueWithTheirError) {
  run("DROP TABLE app_settings");
  std::ostringstream query;
  EXPECT_TRUE(load_operator_notice_settings(database(), query).wallop_server_bans());
  EXPECT_TRUE(query.str().starts_with(kDegraded)) << query.str();
  EXPECT_NE(query.str().find("app_settings"), std::string::npos) << query.str();

  std::ostringstream connection;
  EXPECT_TRUE(load_operator_notice_settings(db::MainDatabase(main_.temp.dir() / "missing" / "main.sqlite"), connection)
                  .wallop_server_bans());
  EXPECT_TRUE(connection.str().starts_with(kDegraded)) << connection.str();
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::operator_notices

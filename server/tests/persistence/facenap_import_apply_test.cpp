#include "persistence/facenap_import_apply.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "persistence/application_secret.hpp"
#include "persistence/main_database.hpp"
#include "persistence/statement.hpp"
#include "temp_database.hpp"

namespace korvane::persistence {
namespace {

using testing::count;
using testing::TempDatabase;

class FacenapImportApplyTest : public ::testing::Test {
 public:

  ImportPreviewUser user(std::string id, std::string name, std::optional<std::int64_t> balance = {}) {
    ImportPreviewUser row;
    row.row_id = id;
    row.name = std::move(name);
    row.level = 1;
    row.balance = balance;
    row.downloads = 3;
    row.uploads = 4;
    row.last_seen = 1700000000;
    row.last_ipv4 = 0x0100007f;
    credentials[id] = ImportCredential{"cred-" + id, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA"};
    return row;
  }

  static LinkBanRecord ban(std::optional<std::string> username, std::optional<std::string> address) {
    LinkBanRecord record;
    record.admin = "op";
    record.username = std::move(username);
    record.ip_address = std::move(address);
    record.banned_at = 1700000000;
    return record;
  }

  // Runs the apply in its own transaction, committing on success as the import job does.
  std::expected<void, ImportApplyError> apply(const ImportPreview& preview, const ImportPlan& plan) {
    auto connection = temp.connect();
    testing::exec(connection, "BEGIN IMMEDIATE");
    auto done = apply_facenap_accounts_and_bans(connection, key, preview, plan, credentials);
    testing::exec(connection, done ? "COMMIT" : "ROLLBACK");
    return done;
  }

  std::int64_t scalar(std::string_view sql) {
    auto connection = temp.connect();
    return count(connection, sql);
  }

  TempDatabase temp;
  MainDatabase database{open_main_database(temp.path()).value()};
  ApplicationKey key{load_or_create_application_secret(database).value()};
  std::map<std::string, ImportCredential> credentials;
};

TEST_F(FacenapImportApplyTest, NewAccountsGetTheirBalanceOrTheInitialGrant) {
  ImportPreview preview{std::vector{user("1", "Alice", 7), user("2", "bob")}, std::nullopt};
  ImportPlan plan;
  plan.selected_users = std::vector<std::size_t>{0, 1};
  plan.activity = {"1"};
  ASSERT_TRUE(apply(preview, plan).has_value());
  EXPECT_EQ(scalar("SELECT balance FROM point_accounts JOIN users ON users.id = user_id "
                   "WHERE username_key = 'alice'"),
            7);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE created_by = 'facenap-import'"), 2);
  EXPECT_EQ(scalar("SELECT last_seen FROM user_link_sync JOIN users ON users.id = user_id "
                   "WHERE username = 'bob'"),
            0);  // not in the activity set
  EXPECT_EQ(scalar("SELECT last_ipv4 FROM user_link_sync JOIN users ON users.id = user_id "
                   "WHERE username = 'Alice'"),
            0x0100007f);
}

TEST_F(FacenapImportApplyTest, StalePlansAndBadRecordsWriteNothing) {
  ImportPreview seed{std::vector{user("1", "Alice")}, std::nullopt};
  ImportPlan seed_plan;
  seed_plan.selected_users = std::vector<std::size_t>{0};
  ASSERT_TRUE(apply(seed, seed_plan).has_value());
  {
    auto connection = temp.connect();
    testing::exec(connection, "INSERT INTO ban_entries (id, username, ip_address, banned_at_utc, "
                              "reason) VALUES (x'00', 'eve', NULL, '2024-01-01 00:00:00', 'r')");
  }

  struct Case {
    std::string name;
    std::function<void(ImportPreview&, ImportPlan&)> shape;
    std::optional<ImportApplyErrorKind> error;
    std::optional<StoreErrorKind> store_kind;
  };
  const std::vector<Case> cases = {
      {"position outside the preview",
       [](ImportPreview&, ImportPlan& plan) { plan.selected_users = std::vector<std::size_t>{5}; },
       ImportApplyErrorKind::PreviewStale, std::nullopt},
      {"overwrite the plan did not list",
       [](ImportPreview&, ImportPlan& plan) { plan.selected_users = std::vector<std::size_t>{0}; },
       ImportApplyErrorKind::PreviewStale, std::nullopt},
      {"overwrite the plan listed",
       [](ImportPreview&, ImportPlan& plan) {
         plan.selected_users = std::vector<std::size_t>{0};
         plan.expected_overwritten_accounts = {"Alice"};
       },
       std::nullopt, std::nullopt},
      {"ban on nobody",
       [](ImportPreview& preview, ImportPlan& plan) {
         preview.bans = std::vector{ban(std::nullopt, std::nullopt)};
         plan.apply_bans = true;
       },
       ImportApplyErrorKind::Store, StoreErrorKind::InvalidAccountInput},
      {"replaced ban the plan did not list",
       [](ImportPreview& preview, ImportPlan& plan) {
         preview.bans = std::vector{ban("Eve", std::nullopt)};
         plan.apply_bans = true;
       },
       ImportApplyErrorKind::PreviewStale, std::nullopt},
      {"replaced ban the plan listed",
       [](ImportPreview& preview, ImportPlan& plan) {
         preview.bans = std::vector{ban("Eve", std::nullopt)};
         plan.apply_bans = true;
         plan.expected_replaced_bans = {"eve!*"};
       },
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPreview preview{std::vector{user("1", "alice", 9)}, std::nullopt};
    ImportPlan plan;
    c.shape(preview, plan);
    const auto users_before = scalar("SELECT COUNT(*) FROM users");
    auto done = apply(preview, plan);
    if (!c.error) {
      EXPECT_TRUE(done.has_value());
      continue;
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, *c.error);
    if (c.store_kind) {
      EXPECT_EQ(done.error().store->kind(), *c.store_kind);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users"), users_before);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'alice'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ban_entries WHERE username = 'eve'"), 1);
}

TEST(LinkEndpointKey, TrimsAndFoldsTheHost) {
  EXPECT_EQ(link_endpoint_key("  Irc.Example.ORG \t", 8888), "irc.example.org:8888");
}

}  // namespace
}  // namespace korvane::persistence

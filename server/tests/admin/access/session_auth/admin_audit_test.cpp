// The audit entry of an administrator's action: the actor name, nothing without an operation
// log, and an account id given as target recorded as the account's user name.

#include "admin/access/session_auth/admin_audit.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "../../../storage/db/temp_database.hpp"
#include "hex_text.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_session_auth {
namespace {

class RecordingLog : public AdminAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome, std::optional<bool> state) override {
    entries.emplace_back(std::string(actor), std::string(action), std::string(target), outcome, state);
  }
  std::vector<std::tuple<std::string, std::string, std::string, AuditOutcome, std::optional<bool>>> entries;
};

TEST(AdminAudit, ActorTargetAndAccountNames) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database) << database.error().debug_string();
  accounts::AccountWrite write;
  write.level = 1;
  write.username = "Carol";
  write.credential = protocol::SecretBytes(std::string_view("pw"));
  write.created_by = "test";
  write.last_set_by = "test";
  write.new_id = *db::random_uuid_v4();
  ASSERT_TRUE(accounts::register_or_update_account(*database, write));
  const std::string id_text = encoding::format_hyphenated_uuid(write.new_id);

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto log = std::make_shared<RecordingLog>();
  const AdminAuditContext context{log, *database};
  const auto record = [&](const admin_http::AuthenticatedAdmin& admin, std::string target) {
    rt::block_on(runtime, record_admin_audit(context, admin, "admin.test", std::move(target), AuditOutcome::Success));
  };
  record(admin_http::AuthenticatedAdmin{}, "rule:1:on");
  record(admin_http::AuthenticatedAdmin{"Admin"}, id_text);
  record(admin_http::AuthenticatedAdmin{"Admin"}, "{" + id_text + "}");
  record(admin_http::AuthenticatedAdmin{"Admin"}, "00000000-0000-4000-8000-000000000000");
  ASSERT_EQ(log->entries.size(), 4u);
  EXPECT_EQ(std::get<0>(log->entries[0]), "loopback-admin");
  EXPECT_EQ(std::get<2>(log->entries[0]), "rule:1:on");
  EXPECT_EQ(std::get<0>(log->entries[1]), "Admin");
  EXPECT_EQ(std::get<2>(log->entries[1]), "Carol");
  EXPECT_EQ(std::get<2>(log->entries[2]), "Carol");
  EXPECT_EQ(std::get<2>(log->entries[3]), "00000000-0000-4000-8000-000000000000");

  // Without an operation log nothing is recorded.
  rt::block_on(runtime, record_admin_audit(AdminAuditContext{}, admin_http::AuthenticatedAdmin{}, "admin.test", "x",
                                           AuditOutcome::Success));
  EXPECT_EQ(log->entries.size(), 4u);
}

}  // namespace
}  // namespace korvane::admin_session_auth

#include "app/runtime/periodic_tasks/credential_hardening_task.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "base/security/password_hash.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace credential_hardening_task_test {

using namespace std::chrono_literals;

class CredentialHardeningTaskTest : public VirtualTimeFixture {
 protected:
  CredentialHardeningTaskTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  // A link-synced account left with the quick hash of its credential.
  void add_quick(std::string_view name, std::string_view credential) {
    accounts::AccountWrite write;
    write.level = 1;
    write.username = std::string(name);
    write.credential = protocol::SecretBytes(protocol::Bytes::copy_of(credential));
    write.created_by = "link";
    write.last_set_by = "link";
    write.new_id = db::random_uuid_v4().value();
    write.slavanap_encoded = true;
    ASSERT_TRUE(accounts::register_or_update_account(database_, write).has_value());
    db::Connection c = temp_.connect();
    ASSERT_TRUE(db::execute_statement(c, "UPDATE users SET password_hash = ?1 WHERE id = ?2",
                                      {security::quick_hash_password(credential).value(),
                                       db::BlobView{std::span<const std::uint8_t>(write.new_id)}})
                    .has_value());
  }

  std::int64_t quick_count() {
    db::Connection c = temp_.connect();
    return db::testing::count(c, "SELECT COUNT(*) FROM users WHERE password_hash GLOB '$argon2id$v=19$m=64,*'");
  }

  db::testing::TempDatabase temp_;
  db::MainDatabase database_;
};

TEST_F(CredentialHardeningTaskTest, HardensAtOnceThenEveryTenSecondsUntilTheStop) {
  ASSERT_NO_FATAL_FAILURE(add_quick("alice", "mnodcnpgnfjlebgf"));
  auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
  auto task = rt::spawn(runtime_, run_credential_hardening_on(database_, clock_, std::move(stop_receiver)));
  ASSERT_TRUE(settle_until([&] { return quick_count() == 0; }));

  ASSERT_NO_FATAL_FAILURE(add_quick("bob", "mnodcnpgnfjlebgg"));
  advance(kCredentialHardeningPeriod - 1s);
  EXPECT_EQ(quick_count(), 1);
  advance(1s);
  EXPECT_TRUE(settle_until([&] { return quick_count() == 0; }));

  (void)stop.send(true);
  EXPECT_TRUE(settle_until([&] { return task.is_finished(); }));
}

}  // namespace credential_hardening_task_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing

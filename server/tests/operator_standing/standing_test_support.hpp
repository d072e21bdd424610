#pragma once
// The operator-standing tests' base: the online sessions of the operator-notice tests, one
// migrated main database for the whole suite behind a login auth service, a remote-user
// directory and the account-sync names recorded.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../db/temp_database.hpp"
#include "../operator_notices/operator_notices_test_support.hpp"
#include "accounts/account_registration.hpp"
#include "db/schema/open_main_database.hpp"
#include "db/statement.hpp"
#include "operator_standing/standing_context.hpp"
#include "rt/runtime.hpp"

namespace korvane::operator_standing::testing {

class StandingFixture : public operator_notices::testing::OnlineSessions {
 protected:
  // Opening a migrated database is the slow part: tests use names of their own in one.
  static void SetUpTestSuite() {
    temp_ = new db::testing::TempDatabase();
    database_ = new db::MainDatabase(db::schema::open_main_database(temp_->path()).value());
    accounts_ = new std::shared_ptr<login_auth::LoginAuthService>(
        login_auth::LoginAuthService::create(*database_, 2, 2).value());
  }
  static void TearDownTestSuite() {
    delete accounts_;
    delete database_;
    delete temp_;
  }

  StandingContext standing() {
    return StandingContext{.notices = context(),
                           .directory = directory,
                           .accounts = *accounts_,
                           .link_broadcaster = nullptr,
                           .account_sync = [this](std::string name) { synced.push_back(std::move(name)); }};
  }

  void add_account(std::string_view name, std::uint8_t level) {
    accounts::AccountWrite write;
    write.level = level;
    write.username = std::string(name);
    write.credential = protocol::SecretBytes(protocol::Bytes::copy_of("pw"));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = accounts::AccountId{};
    write.new_id[0] = 0xA0;
    write.new_id[6] = 0x40;
    write.new_id[8] = 0x80;
    write.new_id[15] = ++account_count_;
    ASSERT_TRUE(accounts::register_or_update_account(*database_, write).has_value());
  }

  // One integer of the named account's row joined with its link-sync row; -1 when absent.
  std::int64_t stored_value(std::string_view name, std::string_view column) {
    db::Connection connection = temp_->connect();
    return db::query_single_row(connection,
                                std::string("SELECT ") + std::string(column) +
                                    " FROM users JOIN user_link_sync ON user_link_sync.user_id = users.id "
                                    "WHERE users.username = ?1",
                                {name}, db::read_integer_column)
        .value_or(-1);
  }

  static inline db::testing::TempDatabase* temp_ = nullptr;
  static inline db::MainDatabase* database_ = nullptr;
  static inline std::shared_ptr<login_auth::LoginAuthService>* accounts_ = nullptr;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::vector<std::string> synced;
  static inline std::uint8_t account_count_ = 0;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

}  // namespace korvane::operator_standing::testing

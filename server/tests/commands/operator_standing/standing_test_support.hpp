#pragma once
// The operator standing tests' ground: committed sessions whose queues the test reads, one
// migrated database with a login auth service over it for the whole suite, a remote-user
// directory, the standing context over all of them, and a runtime to run the operations on.

#include <string>
#include <string_view>
#include <vector>

#include "../../storage/db/temp_database.hpp"
#include "../operator_notices/operator_notices_test_support.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "commands/operator_standing/standing_context.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::operator_standing::testing {

class StandingFixture : public operator_notices::testing::OnlineSessions {
 protected:
  // Opening a migrated database is the slow part: tests use names of their own in the one.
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

  // Session n of the user at that level, keeping its login password as every logged-in session
  // does; its queue is read with taken(n).
  session_registry::SessionHandle user(const std::string& name, std::uint8_t n, std::uint8_t level) {
    using namespace session_registry::testing;
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    auto identity = identity_of(name, level, account(static_cast<std::uint8_t>(name[0])));
    identity.utf8_text = true;
    identity.ipv4_field = {1, 192, 0, 2, n};
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{
                                                 .egress = channel.egress,
                                                 .identity = identity,
                                                 .login_password = protocol::SecretBytes("secret-" + name),
                                                 .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.resize(std::max<std::size_t>(receivers.size(), n));
    receivers[n - 1].emplace(std::move(channel.receiver));
    return handle;
  }

  // A registered account with the password stored as given.
  accounts::AccountId add_account(std::string_view name, std::uint8_t level, std::string_view password = "pw") {
    accounts::AccountWrite write;
    write.level = level;
    write.username = std::string(name);
    write.credential = protocol::SecretBytes(protocol::Bytes::copy_of(password));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = accounts::AccountId{};
    write.new_id[0] = 0xA0;
    write.new_id[6] = 0x40;
    write.new_id[8] = 0x80;
    write.new_id[15] = ++account_count_;
    auto id = accounts::register_or_update_account(*database_, write);
    EXPECT_TRUE(id.has_value());
    return id.value_or(accounts::AccountId{});
  }

  // A user on linked server 10 (link 1) at that level, with a credential its link reported.
  void add_remote(const std::string& name, std::uint64_t level) {
    if (!directory->find_remote_server_by_id(10).value()) {
      ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
    }
    remote_user_directory::RemoteUser remote;
    remote.nickname = name;
    remote.link = 1;
    remote.server_id = 10;
    remote.level = level;
    remote.credential = std::make_shared<const std::string>("abcdefghijklmnop");
    ASSERT_EQ(directory->record_remote_user(remote)->result, remote_user_directory::RecordResult::Recorded);
  }

  static inline db::testing::TempDatabase* temp_ = nullptr;
  static inline db::MainDatabase* database_ = nullptr;
  static inline std::shared_ptr<login_auth::LoginAuthService>* accounts_ = nullptr;
  static inline std::uint8_t account_count_ = 0;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::vector<std::string> synced;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

}  // namespace korvane::operator_standing::testing

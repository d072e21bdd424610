// Online rates over the real binary: a start brings the stored rates forward and marks them
// offline (with its line), a registered account that logs in gets a rate in the console's
// registered-user list, and its login and logout mark its stored row online and then offline.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace online_rate_end_to_end {

using namespace test_helpers;

// The text of the account's "onlineRate" in the registered-user list; empty when the account is
// not listed.
std::string listed_rate(std::uint16_t admin_port, std::string_view name) {
  const HttpAnswer list = http_request(admin_port, "GET", "/api/v1/admin/users/registered");
  const auto row = list.body.find(R"("username":")" + std::string(name) + "\"");
  if (list.status != 200 || row == std::string::npos) return "";
  const auto at = list.body.find("\"onlineRate\":", row);
  if (at == std::string::npos) return "";
  const auto start = at + 13;
  return list.body.substr(start, list.body.find_first_of(",}", start) - start);
}

class OnlineRateEndToEnd : public LoopbackServerTest {};

TEST_F(OnlineRateEndToEnd, AStartClosesTheRatesAndALoginStartsOne) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "alice", "secret", 1);
    store_account(database, "bob", "secret", 1);
    // Bob was online when the previous run ended.
    auto connection = database.borrow(db::Access::Write);
    ASSERT_TRUE(connection);
    auto marked = db::execute_statement(
        *connection,
        "INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at) "
        "SELECT users.id, 0.5, 1, 1000 FROM users WHERE users.username = 'bob'");
    ASSERT_TRUE(marked);
    ASSERT_EQ(*marked, 1);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_NE(server->err_text().find("KORVANE_ONLINE_RATE_CLOSED rows=1\n"), std::string::npos) << server->err_text();
  // No minute of the previous run is known: Bob keeps his rate, from now on offline.
  const std::string bob = listed_rate(admin_port, "bob");
  EXPECT_TRUE(bob == "0.5" || bob.starts_with("0.49999")) << bob;
  EXPECT_EQ(listed_rate(admin_port, "alice"), "null");

  auto alice = log_in("alice", "secret");
  ASSERT_FALSE(HasFailure());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listed_rate(admin_port, "alice") == "null" && std::chrono::steady_clock::now() < deadline) {
    ::usleep(20'000);
  }
  const std::string rate = listed_rate(admin_port, "alice");
  EXPECT_NE(rate, "null");
  EXPECT_FALSE(rate.empty());
  // An unregistered name has no rate to keep.
  auto walker = log_in("walker");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(listed_rate(admin_port, "walker"), "");
  stop();
}

TEST_F(OnlineRateEndToEnd, ALoginAndItsLogoutMarkTheAccountsRowOnlineThenOffline) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "alice", "secret", 1);
  }));
  ASSERT_NO_FATAL_FAILURE(serve());
  auto database = db::schema::open_main_database(root / "main.sqlite");
  ASSERT_TRUE(database) << database.error().message();
  // Alice's stored state: 1 online, 0 offline, -1 without a row. The recorder writes after the
  // login or logout was answered, so the row is read until it shows the state, within a bound.
  const auto state_becomes = [&](std::int64_t expected) {
    std::int64_t state = -2;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         state != expected && std::chrono::steady_clock::now() < deadline;) {
      auto lease = database->reader();
      if (!lease) return false;
      state = db::query_single_row(lease->connection(),
                                   "SELECT rate_online FROM user_online_rates JOIN users ON users.id = "
                                   "user_online_rates.user_id WHERE users.username = 'alice'",
                                   {}, db::read_integer_column)
                  .value_or(-1);
      if (state != expected) ::usleep(20'000);
    }
    return state == expected;
  };
  EXPECT_TRUE(state_becomes(-1));
  auto alice = log_in("alice", "secret");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(state_becomes(1)) << server->err_text();
  alice->close();
  EXPECT_TRUE(state_becomes(0)) << server->err_text();
  stop();
}

}  // namespace online_rate_end_to_end
}  // namespace korvane::end_to_end

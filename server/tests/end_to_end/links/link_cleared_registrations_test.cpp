// Over the real binary: a data root whose registered accounts an earlier server link cleared
// (absent, with no removal for them, their online rates still there) has them registered again at
// start, with one diagnostic line and one operation-log record; an account an operator removed
// and one that was cleared before it ever logged in cannot be told apart and stay absent, named in
// that line (and counted in that record) on every start so that an operator can register them again.

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace link_cleared_registrations_end_to_end {

using namespace test_helpers;

constexpr std::string_view kRestoredLine = "KORVANE_SERVER_LINK_SYNC_REGISTRATIONS_RESTORED";
constexpr std::string_view kRestoredEvent = "system.link_cleared_registrations_restored";

accounts::AccountId id_of(std::uint8_t last) {
  accounts::AccountId id{};
  id[6] = 0x40;
  id[8] = 0x80;
  id[15] = last;
  return id;
}

class LinkClearedRegistrationsEndToEnd : public LoopbackServerTest {
 protected:
  std::string level_of(std::string_view name) const { return registered_level_of(root, name); }
};

TEST_F(LinkClearedRegistrationsEndToEnd, AccountsALinkClearedAreRegisteredAgainAtStartAndRemovedOnesStayRemoved) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "cleared", "cleared-secret", 2, 0, id_of(1));
    store_account(database, "removed", "removed-secret", 1, 0, id_of(2));
    store_account(database, "kept", "kept-secret", 1, 0, id_of(3));
    store_account(database, "unseen", "unseen-secret", 1, 0, id_of(4));
    // "removed" an operator unregistered; "cleared" had logged in (its online rate is kept) when
    // a link sync made it absent.
    auto removed = accounts::unregister_account(database, id_of(2));
    ASSERT_TRUE(removed) << removed.error().debug_string();
    auto writer = database.writer();
    ASSERT_TRUE(writer);
    const accounts::AccountId cleared = id_of(1);
    const db::BlobView cleared_id{std::span<const std::uint8_t>(cleared)};
    ASSERT_TRUE(db::execute_statement(*writer,
                                      "INSERT INTO user_online_rates (user_id, online_rate, rate_online, "
                                      "rate_updated_at) VALUES (?1, 0.5, 0, 1700000000)",
                                      {cleared_id}));
    ASSERT_TRUE(db::execute_statement(*writer, "UPDATE registration_presence SET present = 0 WHERE user_id = ?1",
                                      {cleared_id}));
    // "unseen" the same sync cleared before it had ever logged in.
    const accounts::AccountId unseen = id_of(4);
    ASSERT_TRUE(db::execute_statement(*writer, "UPDATE registration_presence SET present = 0 WHERE user_id = ?1",
                                      {db::BlobView{std::span<const std::uint8_t>(unseen)}}));
  }));
  ASSERT_NO_FATAL_FAILURE(serve());
  EXPECT_TRUE(server->wait_for_err(std::string(kRestoredLine) + " restored=1 undecided=2 names=removed,unseen\n",
                                   std::chrono::seconds(10)))
      << server->err_text();

  EXPECT_EQ(level_of("cleared"), "2");
  EXPECT_EQ(level_of("removed"), "absent");
  EXPECT_EQ(level_of("kept"), "1");
  EXPECT_EQ(level_of("unseen"), "absent");
  const auto wrong = login_answer_once_free("cleared", "not-the-password");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->type, 0) << wrong->payload;
  const auto right = login_answer_once_free("cleared", "cleared-secret");
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->type, 3) << right->payload;
  // An unregistered name under unregistered logins: any password is taken.
  const auto removed = login_answer_once_free("removed", "not-the-password");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->type, 3) << removed->payload;
  stop();

  std::ifstream log(root / "logs" / "operations.jsonl");
  std::stringstream lines;
  lines << log.rdbuf();
  const std::string text = lines.str();
  const auto event = text.find(kRestoredEvent);
  ASSERT_NE(event, std::string::npos) << text;
  EXPECT_EQ(text.find(kRestoredEvent, event + 1), std::string::npos) << text;
  const std::string line = text.substr(event, text.find('\n', event) - event);
  EXPECT_NE(line.find("\"restoredCount\":1"), std::string::npos) << line;
  EXPECT_NE(line.find("\"undecidedCount\":2"), std::string::npos) << line;
  // The record names them too, for an operator to register again.
  EXPECT_NE(line.find(R"("undecidedNames":["removed","unseen"])"), std::string::npos) << line;

  // The next start restores nothing and still names the accounts left absent.
  ASSERT_NO_FATAL_FAILURE(serve());
  EXPECT_TRUE(server->wait_for_err(std::string(kRestoredLine) + " restored=0 undecided=2 names=removed,unseen\n",
                                   std::chrono::seconds(10)))
      << server->err_text();
  stop();
}

}  // namespace link_cleared_registrations_end_to_end
}  // namespace korvane::end_to_end

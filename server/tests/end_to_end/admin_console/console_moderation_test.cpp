// The console's moderation over the real binary, signed in with a password: a muzzle's and a
// disconnect's reason told to the user; a name ban of two
// online users and one who is not online disconnects both and refuses their next login; a muzzle
// toggled twice on an account flips and flips back with two audit records; removing the account
// of an online user disconnects it; an account registered with a password holding a space logs in
// with exactly that password, and one registered without a password with the one generated for
// it.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "clients/signed_in_console.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::end_to_end {
namespace console_moderation_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::string_view kCarolId = "9a3c1e4f-2b7d-4c8e-a1f0-5d6b7c8e9f01";
constexpr std::string_view kDaveId = "1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9";

class ConsoleModerationEndToEnd : public SignedInConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "carol", "cpass", 1, 0, admin::parse_uuid(kCarolId).value().bytes);
          store_account(database, "dave", "dpass", 1, 0, admin::parse_uuid(kDaveId).value().bytes);
        }));
    ASSERT_NO_FATAL_FAILURE(serve_signed_in());
  }

  // The operation log's audit lines of the action, once `count` are written (within a bound).
  std::vector<std::string> audit_lines(std::string_view action, std::size_t count) const {
    const std::string needle = "\"action\":\"" + std::string(action) + "\"";
    std::vector<std::string> found;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      found.clear();
      std::ifstream in(root / "logs" / "operations.jsonl");
      for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
      }
      if (found.size() >= count) break;
      ::usleep(20000);
    }
    return found;
  }

  std::uint64_t stored_state_bits(std::string_view key) {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    EXPECT_TRUE(database);
    if (!database) return 0;
    auto user = accounts::find_registered_user_by_key(*database, key);
    EXPECT_TRUE(user && *user);
    return user && *user ? static_cast<std::uint64_t>((*user)->state_bits) : 0;
  }
};

TEST_F(ConsoleModerationEndToEnd, ANameBanDisconnectsTheOnlineUsersAndRefusesTheirNextLogin) {
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  const HttpAnswer banned =
      send("POST", "/api/v1/admin/users/online/actions", R"({"action":"idBan","names":["alice","bob","ghost"]})");
  EXPECT_EQ(banned.status, 200) << banned.body;
  EXPECT_EQ(banned.body,
            R"({"results":[{"name":"alice","result":"ok"},{"name":"bob","result":"ok"},)"
            R"({"name":"ghost","result":"not_found"}]})");
  EXPECT_TRUE(alice->closed_within(10s));
  EXPECT_TRUE(bob->closed_within(10s));
  for (std::string_view name : {"alice", "bob"}) {
    const auto answer = login_answer_once_free(name, "any-password");
    ASSERT_TRUE(answer) << name;
    EXPECT_NE(answer->type, 3) << name << ": " << answer->payload;
  }
  // Nobody was banned for the name that was not online; each ban and disconnect was audited.
  const auto ghost = login_answer_once_free("ghost", "any-password");
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->type, 3) << ghost->payload;
  EXPECT_EQ(audit_lines("admin.ban.add", 2).size(), 2u);
  EXPECT_EQ(audit_lines("admin.user.disconnect", 2).size(), 2u);
  stop();
}

// The reason typed in the console reaches the user: in the muzzle notice, and, since "You were
// killed." has no place for one, in the kill's own sentence just before it.
TEST_F(ConsoleModerationEndToEnd, TheReasonOfAMuzzleAndOfADisconnectReachesTheUser) {
  constexpr std::uint16_t kNotice = 404;
  auto erin = log_in("erin");
  ASSERT_FALSE(HasFailure());
  const HttpAnswer muzzled = send("POST", "/api/v1/admin/users/online/actions",
                                  R"({"action":"toggleMuzzle","names":["erin"],"reason":"calm down"})");
  ASSERT_EQ(muzzled.status, 200) << muzzled.body;
  EXPECT_TRUE(heard(*erin, kNotice, "You were muzzled: calm down")) << server->err_text();

  const HttpAnswer ended = send("POST", "/api/v1/admin/users/online/actions",
                                R"({"action":"disconnect","names":["erin"],"reason":"flooding"})");
  ASSERT_EQ(ended.status, 200) << ended.body;
  const auto first = next_of_type(*erin, kNotice);
  ASSERT_TRUE(first) << server->err_text();
  EXPECT_TRUE(first->payload.starts_with("Console-") && first->payload.ends_with(" killed erin: flooding"))
      << first->payload;
  EXPECT_TRUE(heard(*erin, kNotice, "You were killed.")) << server->err_text();
  EXPECT_TRUE(erin->closed_within(10s));
  stop();
}

TEST_F(ConsoleModerationEndToEnd, AMuzzleToggledTwiceFlipsBackWithTwoAuditRecords) {
  const std::string body = std::string(R"({"action":"toggleMuzzle","ids":[")") + std::string(kCarolId) + "\"]}";
  const std::string ok = std::string(R"({"results":[{"id":")") + std::string(kCarolId) + R"(","result":"ok"}]})";
  const HttpAnswer first = send("POST", "/api/v1/admin/users/registered/actions", body);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, ok);
  const HttpAnswer second = send("POST", "/api/v1/admin/users/registered/actions", body);
  EXPECT_EQ(second.body, ok);
  const auto records = audit_lines("admin.user.muzzle", 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(R"("state":"on")"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find(R"("state":"off")"), std::string::npos) << records[1];
  stop();
  // Flipped back in the store as well.
  EXPECT_EQ(stored_state_bits("carol") & accounts::kMuzzleBit, 0u);
}

TEST_F(ConsoleModerationEndToEnd, RemovingTheAccountOfAnOnlineUserDisconnectsIt) {
  auto dave = log_in("dave", "dpass");
  ASSERT_FALSE(HasFailure());
  const HttpAnswer removed = send("DELETE", "/api/v1/admin/users/registered/" + std::string(kDaveId));
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, R"({"ok":true})");
  EXPECT_TRUE(dave->closed_within(10s));
  // The account is gone: a second removal finds nothing.
  const HttpAnswer again = send("DELETE", "/api/v1/admin/users/registered/" + std::string(kDaveId));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"registered_user_not_found"})");
  stop();
}

TEST_F(ConsoleModerationEndToEnd, APasswordWithASpaceLogsInAsTyped) {
  const HttpAnswer registered =
      send("POST", "/api/v1/admin/users/registered", R"({"username":"erin","password":"two words","level":1})");
  EXPECT_EQ(registered.status, 201) << registered.body;
  EXPECT_EQ(registered.body, R"({"generatedPassword":null,"ok":true})");
  // Only the whole password, quoted on the wire, opens the account.
  const auto partial = login_answer_once_free("erin", "two");
  ASSERT_TRUE(partial);
  EXPECT_NE(partial->type, 3) << partial->payload;
  auto erin = log_in("erin", "\"two words\"");
  EXPECT_FALSE(HasFailure());
  stop();
}

// Registered without a password, an account gets the 12 characters generated for its name, and
// a client logs in with them; with generated passwords turned off the same request is refused
// and no account is made.
TEST_F(ConsoleModerationEndToEnd, ARegistrationWithoutAPasswordGetsTheGeneratedOne) {
  const HttpAnswer registered =
      send("POST", "/api/v1/admin/users/registered", R"({"username":"frank","password":"","level":1})");
  ASSERT_EQ(registered.status, 201) << registered.body;
  const std::string prefix = R"({"generatedPassword":")";
  ASSERT_EQ(registered.body.rfind(prefix, 0), 0u) << registered.body;
  const std::string password = registered.body.substr(prefix.size(), 12);
  EXPECT_EQ(registered.body, prefix + password + R"(","ok":true})");
  EXPECT_EQ(password.find_first_of("lIoO01"), std::string::npos) << password;
  auto frank = log_in("frank", password);
  EXPECT_FALSE(HasFailure());

  const HttpAnswer off = send("PUT", "/api/v1/admin/settings/generated-password", R"({"enabled":false})");
  ASSERT_EQ(off.status, 200) << off.body;
  const HttpAnswer refused =
      send("POST", "/api/v1/admin/users/registered", R"({"username":"grace","password":"","level":1})");
  EXPECT_NE(refused.status, 201) << refused.body;
  auto database = db::schema::open_main_database(root / "main.sqlite");
  ASSERT_TRUE(database);
  auto grace = accounts::find_registered_user_by_key(*database, "grace");
  ASSERT_TRUE(grace);
  EXPECT_FALSE(*grace);
  stop();
}

}  // namespace console_moderation_end_to_end
}  // namespace korvane::end_to_end

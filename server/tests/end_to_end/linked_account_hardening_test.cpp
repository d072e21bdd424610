// Over the real binary: the accounts a server link brought carry a quick first hash, which the
// server rehashes at the full cost in the background while it serves, one bounded batch at a
// time; their passwords log in with the quick hash as it stands and with the hardened one.

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/link_sync_replace.hpp"
#include "loopback_server_test.hpp"
#include "storage/accounts/credentials/credential_hardening.hpp"
#include "storage/db/statement.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::end_to_end {
namespace linked_account_hardening_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

// One more account than a batch takes: the last by id waits for the second batch, 10 s later.
constexpr std::size_t kAccounts = accounts::kCredentialHardeningBatch + 1;
constexpr std::string_view kFullCostPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";
constexpr std::string_view kQuickPrefix = "$argon2id$v=19$m=64,t=1,p=1$";

std::string password_of(std::size_t i) { return "linked-pw-" + std::to_string(i); }

class LinkedAccountHardeningEndToEnd : public LoopbackServerTest {
 protected:
  // A value of the running server's database, read on a read-only connection of its own.
  std::optional<std::string> read_text(std::string_view sql) const {
    auto connection = db::open_connection(root / "main.sqlite", db::kOpenReadOnly);
    if (!connection) return std::nullopt;
    auto value = db::query_single_row(*connection, sql, {}, db::read_text_column);
    if (!value) return std::nullopt;
    return *value;
  }

  std::optional<std::string> hash_of(const std::string& name) const {
    return read_text("SELECT password_hash FROM users WHERE username = '" + name + "'");
  }

  // Whether every account's hash is at the full cost, within the bound.
  bool all_hardened_within(std::chrono::seconds bound) const {
    const std::string pending = "SELECT CAST(COUNT(*) AS TEXT) FROM users WHERE password_hash NOT GLOB '" +
                                std::string(kFullCostPrefix) + "*'";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_text(pending) == "0") return true;
      ::usleep(100'000);
    }
    return false;
  }
};

TEST_F(LinkedAccountHardeningEndToEnd, QuickHashesAreHardenedWhileServingAndLoginsGoOn) {
  ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users, [](const db::MainDatabase& database) {
    // The SlavaNap form of each password, as a linked server sends it.
    std::vector<accounts::LinkAccountRecord> records(kAccounts);
    for (std::size_t i = 0; i < kAccounts; ++i) {
      records[i].username = "linked" + std::to_string(i);
      records[i].credential = security::slavanap_encode_password(password_of(i));
      records[i].level = 1;
      records[i].last_seen = 1'700'000'000;
    }
    auto replaced = server_link_persistence::replace_from_link_sync(
        database, false, std::nullopt, std::move(records), {}, std::chrono::steady_clock::now() + 1min);
    ASSERT_TRUE(replaced) << replaced.error().debug_string();
  }));
  // The account with the highest id is the one the first batch leaves.
  const auto last = read_text("SELECT username FROM users ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(last.has_value());
  const std::size_t index = std::stoul(last->substr(std::string_view("linked").size()));
  ASSERT_TRUE(hash_of(*last).value_or("").starts_with(kQuickPrefix));

  {
    auto before = log_in(*last, password_of(index));
    ASSERT_FALSE(HasFailure());
    // The login was checked against the quick hash: it is still the stored one.
    EXPECT_TRUE(hash_of(*last).value_or("").starts_with(kQuickPrefix)) << hash_of(*last).value_or("");
  }
  ASSERT_TRUE(all_hardened_within(60s)) << server->err_text();
  const auto after = login_answer_once_free(*last, password_of(index));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->type, 3) << after->payload;
  const auto wrong = login_answer_once_free("linked0", "not-the-password");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->type, 0) << wrong->payload;
}

}  // namespace linked_account_hardening_end_to_end
}  // namespace korvane::end_to_end

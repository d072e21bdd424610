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
#include "clients/loopback_server_test.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "storage/accounts/credentials/credential_hardening.hpp"
#include "storage/db/statement.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::end_to_end {
namespace linked_account_hardening_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

// One more account than a batch takes: the last by id waits for the second batch, 10 s later.
constexpr std::size_t kAccounts = accounts::kCredentialHardeningBatch + 1;
std::string password_of(std::size_t i) { return "linked-pw-" + std::to_string(i); }

class LinkedAccountHardeningEndToEnd : public LoopbackServerTest {
 protected:
  std::optional<std::string> read_text(std::string_view sql) const { return read_served_text(root, sql); }
  std::optional<std::string> hash_of(const std::string& name) const {
    return read_text("SELECT password_hash FROM users WHERE username = '" + name + "'");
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
        database, std::nullopt, std::move(records), {}, std::chrono::steady_clock::now() + 1min);
    ASSERT_TRUE(replaced) << replaced.error().debug_string();
  }));
  // The account with the highest id is the one the first batch leaves.
  const auto last = read_text("SELECT username FROM users ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(last.has_value());
  const std::size_t index = std::stoul(last->substr(std::string_view("linked").size()));
  ASSERT_TRUE(hash_of(*last).value_or("").starts_with(kQuickHashPrefix));

  {
    auto before = log_in(*last, password_of(index));
    ASSERT_FALSE(HasFailure());
    // The login was checked against the quick hash: it is still the stored one.
    EXPECT_TRUE(hash_of(*last).value_or("").starts_with(kQuickHashPrefix)) << hash_of(*last).value_or("");
  }
  ASSERT_TRUE(all_hashes_at_full_cost_within(root, 60s)) << server->err_text();
  const auto after = login_answer_once_free(*last, password_of(index));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->type, 3) << after->payload;
  const auto wrong = login_answer_once_free("linked0", "not-the-password");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->type, 0) << wrong->payload;
}

}  // namespace linked_account_hardening_end_to_end
}  // namespace korvane::end_to_end

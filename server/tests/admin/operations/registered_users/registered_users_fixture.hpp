#pragma once
// Accounts written straight into a test database, with just the rows the registered-user reads
// look at: users, registration_presence and, when asked, user_link_sync, point_accounts,
// friend_accounts and user_online_rates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "name_key.hpp"

namespace korvane::registered_users::testing {

struct TestAccount {
  std::uint8_t id_byte = 1;  // the id is 16 copies of this byte
  std::string username;
  std::int64_t level = 1;
  bool present = true;
  std::optional<std::int64_t> balance = 0;  // none: no point_accounts row
  bool friend_account = false;
  bool link_sync = true;                    // false: no user_link_sync row
  std::int64_t last_ipv4 = 0;
  std::optional<std::string> last_ipv6;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::string credential_encoding = "raw";
  std::optional<std::vector<std::uint8_t>> password_ciphertext;
  struct Rate {
    double online_rate = 0;
    std::int64_t rate_online = 0;
    std::int64_t rate_updated_at = 0;
  };
  std::optional<Rate> rate;

  std::vector<std::uint8_t> id() const { return std::vector<std::uint8_t>(16, id_byte); }
};

inline void insert_account(db::Connection& c, const TestAccount& a) {
  const auto id = a.id();
  const db::BlobView id_view{id};
  const std::string key = encoding::lowercase_chars(a.username);
  auto run = [&c](std::string_view sql, std::initializer_list<db::SqlValue> values) {
    auto done = db::execute_statement(c, sql, values);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  };
  run("INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
      "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, 1, "
      "'x', 'normal', ?4, 1, 0, 0, '')",
      {id_view, a.username, key, a.level});
  run("INSERT INTO registration_presence (user_id, present) VALUES (?1, ?2)",
      {id_view, a.present ? 1 : 0});
  if (a.link_sync) {
    run("INSERT INTO user_link_sync (user_id, last_ipv4, last_seen, state_bits, downloads, "
        "uploads, created, created_by, last_set_by, credential_encoding) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, 0, '', '', ?7)",
        {id_view, a.last_ipv4, a.last_seen, a.state_bits, a.downloads, a.uploads,
         a.credential_encoding});
    if (a.last_ipv6) {
      run("UPDATE user_link_sync SET last_ipv6 = ?2 WHERE user_id = ?1", {id_view, *a.last_ipv6});
    }
    if (a.password_ciphertext) {
      run("UPDATE user_link_sync SET password_ciphertext = ?2 WHERE user_id = ?1",
          {id_view, db::BlobView{*a.password_ciphertext}});
    }
  }
  if (a.balance) {
    run("INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, 'x')",
        {id_view, *a.balance});
  }
  if (a.friend_account) run("INSERT INTO friend_accounts (account_id) VALUES (?1)", {id_view});
  if (a.rate) {
    auto stmt = db::execute_statement(
        c,
        "INSERT INTO user_online_rates (user_id, online_rate, rate_online, rate_updated_at) "
        "VALUES (?1, CAST(?2 AS REAL) / 1000000.0, ?3, ?4)",
        {id_view, static_cast<std::int64_t>(a.rate->online_rate * 1000000.0), a.rate->rate_online,
         a.rate->rate_updated_at});
    ASSERT_TRUE(stmt.has_value()) << stmt.error().to_string();
  }
}

}  // namespace korvane::registered_users::testing

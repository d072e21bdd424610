#pragma once
// A level-65 main database per test with helpers that create accounts through the store and
// read single values back. Every account costs one Argon2id hash, so tests create few.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../db/temp_database.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "name_key.hpp"

namespace korvane::accounts::testing {

// The value of a store result that must succeed; a failure fails the test.
template <class T>
T ok(std::expected<T, db::StoreError> result) {
  if (!result) {
    ADD_FAILURE() << "store failure: " << result.error().debug_string();
    return T{};
  }
  return std::move(*result);
}

class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(std::move(*opened));
    connection_ = temp_.connect();
  }

  const db::MainDatabase& db() const { return *database_; }
  db::Connection& sql() { return connection_; }

  // A registered account with a raw credential (or a SlavaNap-form one when `slavanap`).
  AccountId add_account(std::string_view name, std::string_view credential, std::uint8_t level = 1,
                        bool slavanap = false) {
    AccountWrite write;
    write.level = level;
    write.username = std::string(name);
    write.credential = protocol::SecretBytes(protocol::Bytes::copy_of(credential));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = next_id();
    write.slavanap_encoded = slavanap;
    auto id = register_or_update_account(db(), write);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().debug_string());
    return id.value_or(AccountId{});
  }

  AccountId next_id() {
    AccountId id{};
    id[0] = 0xA0;
    id[15] = ++ids_;
    id[6] = 0x40;
    id[8] = 0x80;
    return id;
  }

  // An integer value of a one-row query with the account id as ?1.
  std::int64_t value_for(std::string_view query, const AccountId& id) {
    auto value = db::query_single_row(sql(), query, {account_id_blob(id)}, db::read_integer_column);
    EXPECT_TRUE(value.has_value()) << query;
    return value.value_or(-1);
  }

  void run(std::string_view statement) { db::testing::exec(sql(), statement); }

  void run_for(std::string_view statement, const AccountId& id) {
    auto done = db::execute_statement(sql(), statement, {account_id_blob(id)});
    ASSERT_TRUE(done.has_value()) << statement;
  }

  static protocol::SecretBytes secret(std::string_view text) {
    return protocol::SecretBytes(protocol::Bytes::copy_of(text));
  }

 private:
  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  db::Connection connection_;
  std::uint8_t ids_ = 0;
};

}  // namespace korvane::accounts::testing

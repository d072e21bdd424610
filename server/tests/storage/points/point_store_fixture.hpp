#pragma once
// A migrated main database per test, with users, registrations and point rows written by SQL
// (no password hashing), and the point store over it with an observer that records names.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "name_key.hpp"
#include "storage/points/point_accounts.hpp"
#include "storage/points/point_rules.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::points::testing {

class RecordingObserver : public BalanceChangeObserver {
 public:
  void balance_changed(std::string_view user_name) override { names.emplace_back(user_name); }
  std::vector<std::string> names;
};

class PointStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    observer_ = std::make_shared<RecordingObserver>();
    store_.emplace(PointStore{std::move(*opened), observer_});
    sql_ = temp_.connect();
  }

  const PointStore& store() const { return *store_; }
  const db::MainDatabase& database() const { return store_->database; }
  std::vector<std::string>& observed() { return observer_->names; }

  // A users row, its registration presence and (unless `points` is none) its point row.
  AccountId add_user(std::string_view name, std::optional<std::int64_t> points, bool present = true) {
    AccountId id{};
    id[0] = 0xB0;
    id[6] = 0x40;
    id[8] = 0x80;
    id[15] = ++ids_;
    const auto blob = accounts::account_id_blob(id);
    const std::string key = encoding::lowercase_chars(name);
    run("INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind, "
        "level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, 1, 'x', 'normal', 1, 1, 0, 0, "
        "'test')",
        {blob, name, key});
    run("INSERT INTO registration_presence (user_id, present) VALUES (?1, ?2)", {blob, present ? 1 : 0});
    if (points) {
      run("INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, '2026-01-01T00:00:00.000Z')",
          {blob, *points});
    }
    return id;
  }

  std::int64_t balance_of(const AccountId& id) {
    auto value = db::query_single_row(sql_, "SELECT balance FROM point_accounts WHERE user_id = ?1",
                                      {accounts::account_id_blob(id)}, db::read_integer_column);
    EXPECT_TRUE(value.has_value());
    return value.value_or(-999);
  }

  std::int64_t count_of(std::string_view query) {
    auto value = db::query_single_row(sql_, query, {}, db::read_integer_column);
    EXPECT_TRUE(value.has_value()) << query;
    return value.value_or(-1);
  }

  // Replaces the stored document's negativeLimit (and other fields through `change`).
  void set_negative_limit(std::int64_t limit) {
    auto current = read_point_settings(database());
    ASSERT_TRUE(current.has_value());
    auto next = current->settings;
    next.negative_limit = limit;
    ASSERT_TRUE(save_point_settings(database(), current->revision, next).has_value());
  }

  db::Connection& sql() { return sql_; }

  void run(std::string_view statement, std::initializer_list<db::SqlValue> values = {}) {
    auto done = db::execute_statement(sql_, statement, values);
    ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().to_string();
  }

 private:
  db::testing::TempDatabase temp_;
  std::shared_ptr<RecordingObserver> observer_;
  std::optional<PointStore> store_;
  db::Connection sql_;
  std::uint8_t ids_ = 0;
};

// The point store with the rule context over it (its diagnostic lines collected) and the stored
// point settings changed in place.
class PointRuleTest : public PointStoreTest {
 protected:
  PointRuleContext rule_context() {
    return PointRuleContext{store(), [this](std::string_view line) { lines.emplace_back(line); }};
  }
  void change_settings(const std::function<void(open_nap_settings::PointSettings&)>& change) {
    auto current = read_point_settings(database());
    ASSERT_TRUE(current.has_value());
    auto next = current->settings;
    change(next);
    ASSERT_TRUE(save_point_settings(database(), current->revision, next).has_value());
  }
  std::vector<std::string> lines;
};

}  // namespace korvane::points::testing

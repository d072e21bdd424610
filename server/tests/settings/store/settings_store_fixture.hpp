#pragma once
// A migrated main database in a scratch directory, with helpers to look at and seed its rows.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::open_nap_settings::testing {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(database.has_value()) << database.error().debug_string();
    database_.emplace(std::move(*database));
    c_ = db_.connect();
  }

  const db::MainDatabase& database() const { return *database_; }

  void exec(std::string_view sql, std::initializer_list<db::SqlValue> values = {}) {
    auto done = db::execute_statement(c_, sql, values);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  std::int64_t count(std::string_view sql) { return db::testing::count(c_, sql); }
  std::string text(std::string_view sql) {
    return db::query_single_row(c_, sql, {}, db::read_text_column).value_or("<none>");
  }
  std::string section_row(std::string_view section) {
    return db::query_single_row(
               c_, "SELECT revision || ' ' || updated_by || ' ' || json_value FROM app_settings WHERE section = ?1",
               {section}, db::read_text_column)
        .value_or("<none>");
  }

  // Registers a present user under the name key.
  void add_user(std::string_view key) {
    const std::string id = std::to_string(++users_);
    exec("INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
         "password_kind, level, enabled, created_at, updated_at, created_by) VALUES "
         "(CAST(?1 AS BLOB), ?2, ?2, 1, 'h', 'normal', 1, 1, 0, 0, 'test')",
         {id, key});
    exec("INSERT INTO registration_presence (user_id, present) VALUES (CAST(?1 AS BLOB), 1)", {id});
  }

  LoadedOpenNapSettings bootstrap() {
    auto loaded = load_or_bootstrap_open_nap_settings(database(), "nap.example");
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message());
    return loaded.value_or(LoadedOpenNapSettings{});
  }

  db::testing::TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  db::Connection c_;
  int users_ = 0;
};

}  // namespace korvane::open_nap_settings::testing

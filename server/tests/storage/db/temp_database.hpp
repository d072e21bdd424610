#pragma once
// A scratch directory per test with a main.sqlite path inside, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db::testing {

class TempDatabase {
 public:
  TempDatabase() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~TempDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path() const { return dir_ / "main.sqlite"; }

  // A configured connection; fails the test when it cannot be opened.
  Connection connect() const {
    auto connection = configure_connection(MainDatabase(path()));
    if (!connection) {
      ADD_FAILURE() << "configure_connection: " << connection.error().debug_string();
      return Connection();
    }
    return std::move(*connection);
  }

 private:
  std::filesystem::path dir_;
};

// Runs a statement that must succeed.
inline void exec(Connection& connection, std::string_view sql) {
  auto done = execute_batch(connection, sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
}

inline std::int64_t count(Connection& connection, std::string_view sql) {
  auto value = query_single_row(connection, sql, {}, read_integer_column);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

inline std::string stored_sql(Connection& connection, std::string_view name) {
  auto value = query_single_row(connection, "SELECT sql FROM sqlite_schema WHERE name = ?1",
                                {name}, read_text_column);
  return value.value_or("<absent>");
}

}  // namespace korvane::db::testing

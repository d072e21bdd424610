#pragma once
// A main database in a scratch directory, opened (so migrated to the current schema), for the
// tests of modules that read main.sqlite.

#include <optional>

#include <gtest/gtest.h>

#include "../temp_database.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::db::schema::testing {

struct MigratedDatabase {
  MigratedDatabase() {
    auto opened = open_main_database(temp.path());
    if (!opened) {
      ADD_FAILURE() << "open_main_database: " << opened.error().debug_string();
      return;
    }
    database.emplace(std::move(*opened));
  }

  db::testing::TempDatabase temp;
  std::optional<MainDatabase> database;  // none when the open failed (the test has failed then)
};

}  // namespace korvane::db::schema::testing

#pragma once
// A migrated main.sqlite with a connection of its own, and the plain inserts the metric tests
// plant rows with.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::metrics::testing {

class MetricStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(*opened);
    connection_.emplace(temp_.connect());
  }

  // A bucket row written as SQL, so that broken rows can be planted too.
  void plant(std::int64_t start, std::int64_t width, double cpu_average, double cpu_maximum = -1,
             double memory_average = 1000, std::int64_t memory_maximum = 1000, std::int64_t count = 1) {
    if (cpu_maximum < 0) cpu_maximum = cpu_average;
    const std::string sql =
        "INSERT INTO metric_buckets (bucket_start_utc, bucket_width_seconds, cpu_average, cpu_maximum, "
        "memory_average, memory_maximum, sample_count) VALUES (" +
        std::to_string(start) + "," + std::to_string(width) + "," + std::to_string(cpu_average) + "," +
        std::to_string(cpu_maximum) + "," + std::to_string(memory_average) + "," + std::to_string(memory_maximum) +
        "," + std::to_string(count) + ")";
    auto done = db::execute_batch(*connection_, sql);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  std::int64_t count(const std::string& where) {
    auto value = db::query_single_row(*connection_, "SELECT COUNT(*) FROM metric_buckets WHERE " + where, {},
                                      db::read_integer_column);
    EXPECT_TRUE(value);
    return value.value_or(-1);
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  std::optional<db::Connection> connection_;
};

}  // namespace korvane::metrics::testing

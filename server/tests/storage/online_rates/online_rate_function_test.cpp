#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/online_rates/online_rate_function.hpp"
#include "storage/online_rates/online_rate_time_constant.hpp"

namespace korvane::online_rates {
namespace {

using db::testing::TempDatabase;

constexpr std::int64_t kDay = 86400;

TEST(DecayedOnlineRate, MovesTowardTheStateWithTheTimeConstant) {
  EXPECT_NEAR(decayed_online_rate(0.5, 1, 0, 7 * kDay, 7), 1 - 0.5 * std::exp(-1.0), 1e-12);
  EXPECT_NEAR(decayed_online_rate(0.5, 0, 0, 7 * kDay, 7), 0.5 * std::exp(-1.0), 1e-12);
  EXPECT_EQ(decayed_online_rate(0.25, 1, 100, 100, 7), 0.25);  // not before now: unchanged
  EXPECT_EQ(decayed_online_rate(0.25, 1, 200, 100, 7), 0.25);  // in the future: as stored
  EXPECT_EQ(decayed_online_rate(1.5, 1, 200, 100, 7), 1.5);    // unchanged means unclamped
  EXPECT_EQ(decayed_online_rate(1.5, 1, 0, 100, 7), 1.0);      // clamped once computed
  EXPECT_EQ(decayed_online_rate(0.5, 0, INT64_MIN, INT64_MAX, 7), 0.0);  // saturating
}

TEST(OnlineRateFunction, NullsTypesAndValuesInSql) {
  TempDatabase temp;
  db::Connection c = temp.connect();
  ASSERT_TRUE(register_online_rate_function(c, 7 * kDay, 7).has_value());
  auto rate = [&c](std::string_view args) {
    const std::string sql = "SELECT korvane_online_rate(" + std::string(args) + ") IS NULL";
    return db::query_single_row(c, sql, {}, db::read_integer_column);
  };
  EXPECT_EQ(rate("NULL, 1, 0"), 1);
  EXPECT_EQ(rate("0.5, NULL, 0"), 1);
  EXPECT_EQ(rate("0.5, 1, NULL"), 1);
  EXPECT_EQ(rate("1, 1, 0"), 0);  // an integer rate is taken as a real
  for (std::string_view bad : {"'0.5', 1, 0", "0.5, '1', 0", "0.5, 1, x'00'", "0.5, 1.0, 0"}) {
    auto failed = rate(bad);
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().kind, db::SqliteErrorKind::SqliteFailure) << bad;
  }
  // Online at 0.5, updated exactly T days before now.
  EXPECT_EQ(db::testing::count(
                c, "SELECT CAST(round(korvane_online_rate(0.5, 1, 0), 3) * 1000 AS INTEGER)"),
            816);
}

TEST(OnlineRateTimeConstant, ReadsTheSectionWithItsDefaults) {
  TempDatabase temp;
  ASSERT_TRUE(db::schema::open_main_database(temp.path()).has_value());
  db::Connection c = temp.connect();
  struct Case {
    std::optional<std::string_view> json;
    std::uint32_t days;
    bool line;
  };
  const Case cases[] = {
      {std::nullopt, 7, false},
      {R"({"timeConstantDays":3})", 3, false},
      {R"({"timeConstantDays":null})", 7, false},
      {R"({})", 7, false},
      {R"({"other":1,"timeConstantDays":30})", 30, false},
      {R"([14])", 14, false},
      {R"({"timeConstantDays":0})", 7, true},
      {R"({"timeConstantDays":-1})", 7, true},
      {R"({"timeConstantDays":4294967296})", 7, true},
      {R"({"timeConstantDays":1,"timeConstantDays":2})", 7, true},
      {"nonsense", 7, true},
  };
  for (const Case& k : cases) {
    db::testing::exec(c, "DELETE FROM app_settings WHERE section = 'user_online_rate'");
    if (k.json) {
      ASSERT_TRUE(
          db::execute_statement(c,
                                "INSERT INTO app_settings (section, revision, json_value, "
                                "updated_at, updated_by) VALUES ('user_online_rate', 1, ?1, "
                                "'x', 'test')",
                                {*k.json})
              .has_value());
    }
    std::ostringstream diagnostics;
    auto days = load_online_rate_time_constant(c, diagnostics);
    ASSERT_TRUE(days.has_value()) << k.json.value_or("<none>");
    EXPECT_EQ(*days, k.days) << k.json.value_or("<none>");
    EXPECT_EQ(diagnostics.str(),
              k.line ? std::string(kOnlineRateSettingsInvalidLine) + "\n" : std::string())
        << k.json.value_or("<none>");
  }
}

}  // namespace
}  // namespace korvane::online_rates

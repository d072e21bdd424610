// Loading or creating the application key in main.sqlite: one row ever, shared by concurrent
// first users, and a stored secret of the wrong length refused without repair.

#include "base/security/application_secret.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::security {
namespace {

using db::testing::TempDatabase;

class ApplicationSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(*opened);
  }
  std::int64_t key_rows() {
    db::Connection c = temp_.connect();
    return db::testing::count(c, "SELECT COUNT(*) FROM application_secrets");
  }

  TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
};

TEST_F(ApplicationSecretTest, FirstUseCreatesOneRowThatLaterCallsReuse) {
  auto first = load_or_create_application_secret(*database_);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  db::Connection c = temp_.connect();
  EXPECT_EQ(db::testing::count(c,
                               "SELECT COUNT(*) FROM application_secrets WHERE "
                               "name = 'trmnqekqgmh-dnyxvw-d0' AND length(secret) = 32 AND "
                               "typeof(secret) = 'blob'"),
            1);
  const SealedValue sealed = *seal_with_application_key(*first, "kept");

  auto second = load_or_create_application_secret(*database_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(open_with_application_key(*second, sealed)->expose().view(), "kept");
  EXPECT_EQ(key_rows(), 1);
}

TEST_F(ApplicationSecretTest, TwoThreadsCreateExactlyOneKey) {
  // Repeated on fresh tables so that both threads really meet an absent row.
  for (int round = 0; round < 8; ++round) {
    {
      db::Connection c = temp_.connect();
      db::testing::exec(c, "DELETE FROM application_secrets");
    }
    std::optional<std::expected<ApplicationKey, db::StoreError>> a;
    std::optional<std::expected<ApplicationKey, db::StoreError>> b;
    std::thread first([&] { a.emplace(load_or_create_application_secret(*database_)); });
    std::thread second([&] { b.emplace(load_or_create_application_secret(*database_)); });
    first.join();
    second.join();
    ASSERT_TRUE(a->has_value()) << a->error().debug_string();
    ASSERT_TRUE(b->has_value()) << b->error().debug_string();
    EXPECT_EQ(key_rows(), 1);
    const SealedValue by_a = *seal_with_application_key(**a, "from a");
    const SealedValue by_b = *seal_with_application_key(**b, "from b");
    EXPECT_EQ(open_with_application_key(**b, by_a)->expose().view(), "from a");
    EXPECT_EQ(open_with_application_key(**a, by_b)->expose().view(), "from b");
  }
}

TEST_F(ApplicationSecretTest, AStoredSecretOfTheWrongLengthIsRefusedAndKept) {
  db::Connection c = temp_.connect();
  db::testing::exec(c,
                    "INSERT INTO application_secrets (name, secret, created_at) VALUES "
                    "('trmnqekqgmh-dnyxvw-d0', zeroblob(16), 5)");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto key = load_or_create_application_secret(*database_);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind(), db::StoreErrorKind::InvalidStoredSecret);
  }
  EXPECT_EQ(db::testing::count(c,
                               "SELECT COUNT(*) FROM application_secrets WHERE length(secret) = 16 "
                               "AND created_at = 5"),
            1);
}

TEST_F(ApplicationSecretTest, ReplacingTheKeyMakesSealedValuesUnreadable) {
  const SealedValue sealed = *seal_with_application_key(*load_or_create_application_secret(*database_), "x");
  {
    db::Connection c = temp_.connect();
    db::testing::exec(c, "DELETE FROM application_secrets");
  }
  auto replaced = load_or_create_application_secret(*database_);
  ASSERT_TRUE(replaced.has_value());
  auto opened = open_with_application_key(*replaced, sealed);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), db::StoreErrorKind::InvalidCiphertext);
}

TEST(ApplicationSecret, AFailingConnectionIsStorage) {
  TempDatabase temp;
  auto key = load_or_create_application_secret(db::MainDatabase(temp.dir() / "no" / "main.sqlite"));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind(), db::StoreErrorKind::Storage);
}

}  // namespace
}  // namespace korvane::security

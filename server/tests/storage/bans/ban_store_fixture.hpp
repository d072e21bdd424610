#pragma once
// A migrated scratch database and the ban the ban tests add to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../db/temp_database.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::bans::testing {

inline constexpr std::int64_t kBanTestNow = 1'700'000'000;

class BanStoreFixture : public ::testing::Test {
 protected:
  BanStoreFixture() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  // Admin "op", reason "spam", banned at kBanTestNow.
  NewBan ban(std::optional<std::string> user, std::optional<std::string> address,
             std::optional<std::int64_t> expires_at = std::nullopt) {
    NewBan ban;
    ban.id = db::random_uuid_v4().value();
    ban.username = std::move(user);
    ban.ip_address = std::move(address);
    ban.admin = "op";
    ban.reason = "spam";
    ban.banned_at_utc = "2023-11-14T22:13:20Z";
    ban.banned_at = kBanTestNow;
    ban.expires_at = expires_at;
    if (expires_at) ban.expires_at_utc = "2023-11-14T22:13:20Z";
    return ban;
  }

  void add(std::optional<std::string> user, std::optional<std::string> address,
           std::optional<std::int64_t> expires_at = std::nullopt) {
    auto added = insert_ban(database_, ban(std::move(user), std::move(address), expires_at));
    ASSERT_TRUE(added.has_value()) << added.error().debug_string();
  }

  std::int64_t rows(std::string_view sql) {
    db::Connection connection = temp_.connect();
    return db::testing::count(connection, sql);
  }

  db::testing::TempDatabase temp_;
  db::MainDatabase database_;
};

}  // namespace korvane::bans::testing

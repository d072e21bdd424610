#include "storage/bans/timed_address_ban.hpp"

#include <gtest/gtest.h>

#include "ban_store_fixture.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::bans {
namespace {

constexpr std::int64_t kTimedNow = testing::kBanTestNow;

using TimedAddressBanTest = testing::BanStoreFixture;

TEST_F(TimedAddressBanTest, StoresOnceForSevenDays) {
  const auto address = *parse_ip_address("10.1.2.3");
  EXPECT_EQ(insert_timed_address_ban(database_, address, "flood", "op", kTimedNow), true);
  EXPECT_EQ(insert_timed_address_ban(database_, address, "flood", "op", kTimedNow + 5), false);
  const auto bans = list_active_bans(database_, kTimedNow).value();
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].ip_address, "10.1.2.3");
  EXPECT_EQ(bans[0].banned_at, static_cast<std::uint64_t>(kTimedNow));
  EXPECT_EQ(bans[0].expires_at, static_cast<std::uint64_t>(kTimedNow + 604800));
  EXPECT_EQ(bans[0].reason, "flood");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ban_entries WHERE expires_at_utc = '" +
                 db::format_utc_seconds(kTimedNow + 604800).value() + "'"),
            1);
}

TEST_F(TimedAddressBanTest, Ipv6IsStoredInItsCompressedForm) {
  const auto address = *parse_ip_address("2001:DB8:0:0:0:0:0:1");
  EXPECT_EQ(insert_timed_address_ban(database_, address, "r", "op", kTimedNow), true);
  EXPECT_EQ(list_active_bans(database_, kTimedNow).value().at(0).ip_address, "2001:db8::1");
}

}  // namespace
}  // namespace korvane::bans

#include "links/sync/link_sync_rows.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

TEST(LinkSyncRows, BanRowKeepsItsPatternsAndTimes) {
  server_link_transport::LinkBanRecord row;
  row.admin = "op";
  row.reason = "spam";
  row.target = {"alice", std::nullopt};
  row.banned_at = 10;
  row.expires_at = 20;
  row.last_attempt = 15;
  row.tries = 2;
  const auto stored = to_link_ban_row(row);
  EXPECT_EQ(stored.username, "alice");
  EXPECT_EQ(stored.ip_address, std::nullopt);
  EXPECT_EQ(stored.admin, "op");
  EXPECT_EQ(stored.reason, "spam");
  EXPECT_EQ(stored.banned_at, 10);
  EXPECT_EQ(stored.expires_at, 20);
  EXPECT_EQ(stored.last_attempt, 15);
  EXPECT_EQ(stored.tries, 2);
}

// What the store would refuse as a negative counter arrives as a large unsigned number or an
// address above 127.255.255.255: neither may fail the whole list.
TEST(LinkSyncRows, AccountRowHoldsCountersAndAddressInTheStoredRange) {
  server_link_transport::LinkAccountRecord full;
  full.name = "Alice";
  full.level = 2;
  full.credential = protocol::SecretBytes("slava-form");
  full.downloads = std::numeric_limits<std::uint64_t>::max();
  full.uploads = 12;
  full.last_ipv4 = -1062731775;  // 192.168.0.1 read as a signed 32-bit number
  full.state_bits = ~std::uint64_t{0};
  full.points = 30;
  full.created_by = "root";
  const auto stored = to_link_account_row(std::move(full));
  EXPECT_EQ(stored.username, "Alice");
  EXPECT_EQ(stored.level, 2);
  EXPECT_EQ(stored.credential.expose().view(), "slava-form");
  EXPECT_EQ(stored.downloads, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(stored.uploads, 12);
  EXPECT_EQ(stored.last_ipv4, 3232235521);
  EXPECT_EQ(stored.state_bits, -1);
  EXPECT_EQ(stored.points, 30);
  EXPECT_TRUE(stored.credential_is_slavanap);
  EXPECT_TRUE(stored.has_origin);
  EXPECT_EQ(stored.created_by, "root");

  server_link_transport::LinkAccountRecord compact;
  compact.name = "bob";
  compact.full_form = 0;
  const auto short_form = to_link_account_row(std::move(compact));
  EXPECT_FALSE(short_form.has_origin);
  EXPECT_EQ(short_form.points, std::nullopt);
}

}  // namespace
}  // namespace korvane::server_link

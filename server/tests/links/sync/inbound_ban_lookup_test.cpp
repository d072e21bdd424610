#include "links/sync/inbound_ban_lookup.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/bans/ban_store_fixture.hpp"

namespace korvane::server_link {
namespace {

constexpr std::int64_t kNow = bans::testing::kBanTestNow;
constexpr std::uint64_t kLargestSigned = std::numeric_limits<std::int64_t>::max();

server_link_persistence::LinkBanRecord received(std::optional<std::string> user, std::optional<std::string> address,
                                                std::int64_t expires_at, std::string reason = "flood") {
  server_link_persistence::LinkBanRecord ban;
  ban.username = std::move(user);
  ban.ip_address = std::move(address);
  ban.reason = std::move(reason);
  ban.banned_at = kNow - 100;
  ban.expires_at = expires_at;
  return ban;
}

class InboundBanLookupTest : public bans::testing::BanStoreFixture {
 protected:
  HookResult<std::optional<InboundBan>> find(std::string_view user, std::string_view address,
                                             const std::vector<server_link_persistence::LinkBanRecord>* list) {
    std::optional<std::span<const server_link_persistence::LinkBanRecord>> span;
    if (list) span = std::span<const server_link_persistence::LinkBanRecord>(*list);
    return find_inbound_ban_in(database_, user, address, kNow, span);
  }
};

// In a delivered list the first active ban in list order wins: an expired one (or one with a
// negative expiry) is passed over for a later permanent one.
TEST_F(InboundBanLookupTest, ReceivedListSkipsBansThatAreNoLongerActive) {
  const std::vector<server_link_persistence::LinkBanRecord> list{
      received("alice", std::nullopt, kNow - 1, "old"),
      received("alice", std::nullopt, -5, "broken"),
      received("alice", std::nullopt, 0, "forever"),
      received("alice", std::nullopt, kNow + 60, "later"),
  };
  auto found = find("Alice", "192.0.2.7", &list);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->reason, "forever");
  EXPECT_EQ((*found)->user_pattern, "alice");
  EXPECT_EQ((*found)->address_pattern, "*");
  EXPECT_EQ((*found)->admin, "?");
  EXPECT_FALSE((*found)->ban_id.has_value());
}

TEST_F(InboundBanLookupTest, ReceivedListMatchesByAddressAndFillsDefaults) {
  auto by_address = received(std::nullopt, "192.0.2.*", 0, "");
  by_address.banned_at = -1;
  by_address.tries = 3;
  const std::vector<server_link_persistence::LinkBanRecord> list{received("mallory", std::nullopt, 0), by_address};
  auto found = find("bob", "192.0.2.7", &list);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->user_pattern, "*");
  EXPECT_EQ((*found)->address_pattern, "192.0.2.*");
  EXPECT_EQ((*found)->reason, "n/a");
  EXPECT_EQ((*found)->banned_at, kLargestSigned);
  EXPECT_EQ((*found)->tries, 3u);

  auto none = find("bob", "198.51.100.1", &list);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// A delivered list adds to the stored bans, which stay: a stored ban answers where the list,
// even an empty one, holds none for the user, and a ban of the list answers first.
TEST_F(InboundBanLookupTest, StoredBansAnswerBesideADeliveredList) {
  add("alice", std::nullopt);
  const std::vector<server_link_persistence::LinkBanRecord> none;
  auto found = find("alice", "192.0.2.7", &none);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE((*found)->ban_id.has_value());
  const std::vector<server_link_persistence::LinkBanRecord> list{received("alice", std::nullopt, 0, "theirs")};
  found = find("alice", "192.0.2.7", &list);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->reason, "theirs");
  EXPECT_FALSE((*found)->ban_id.has_value());
}

TEST_F(InboundBanLookupTest, StoredBansAnswerWithoutAList) {
  add("carol", std::nullopt, kNow - 10);
  add("carol", "203.0.113.9");
  auto found = find("carol", "203.0.113.9", nullptr);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE((*found)->ban_id.has_value());
  EXPECT_EQ((*found)->address_pattern, "203.0.113.9");
  EXPECT_EQ((*found)->admin, "op");
  EXPECT_EQ((*found)->reason, "spam");
  EXPECT_EQ((*found)->expires_at, 0u);

  auto none = find("dave", "198.51.100.1", nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(InboundBanLookupTest, UnreadableStoreIsTheLookupError) {
  add("carol", std::nullopt);
  {
    db::Connection connection = temp_.connect();
    db::testing::exec(connection, "DROP TABLE ban_link_sync");
  }
  auto found = find("carol", "192.0.2.7", nullptr);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "inbound-ban-lookup");
}

}  // namespace
}  // namespace korvane::server_link

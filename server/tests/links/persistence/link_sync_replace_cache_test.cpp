#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "links/persistence/link_sync_replace.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::server_link_persistence {
namespace {

// The writer's page cache grows only while a replacement is written: afterwards, whether the
// replacement was written or refused, it is what it was before.
TEST(LinkSyncReplaceCache, TheWritersCacheIsSetBackAfterTheReplacement) {
  db::testing::TempDatabase temp;
  const db::MainDatabase database = db::schema::open_main_database(temp.path()).value();
  const auto cache_size = [&] {
    auto writer = database.writer();
    EXPECT_TRUE(writer.has_value());
    return writer ? db::read_pragma_integer(*writer, "cache_size").value_or(0) : 0;
  };
  const std::int64_t before = cache_size();
  accounts::LinkAccountRecord alice;
  alice.username = "alice";
  alice.credential = protocol::SecretBytes("pass-0123456789abcdef");
  alice.level = 1;
  alice.last_seen = 1'700'000'000;
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  ASSERT_TRUE(replace_from_link_sync(database, std::nullopt, std::vector{alice}, {}, far).has_value());
  EXPECT_EQ(cache_size(), before);

  // Totals for an account that is not there fail the write after the accounts were written.
  std::vector<AccountTransferTotals> stale{AccountTransferTotals{}};
  stale.front().account_id.fill(0x77);
  EXPECT_FALSE(replace_from_link_sync(database, std::nullopt, std::vector{alice}, stale, far).has_value());
  EXPECT_EQ(cache_size(), before);
}

}  // namespace
}  // namespace korvane::server_link_persistence

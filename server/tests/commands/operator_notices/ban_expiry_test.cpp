#include "commands/operator_notices/bans/ban_expiry.hpp"
#include "commands/operator_notices/housekeeping.hpp"

#include "../../storage/db/temp_database.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "operator_notices_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::operator_notices {
namespace ban_expiry_test {

constexpr std::int64_t kBannedAt = 1'700'000'000;

class BanExpiry : public testing::OnlineSessions {
 protected:
  // One migrated database for the suite (opening one is the slow part); each test starts
  // without bans.
  static void SetUpTestSuite() {
    temp_ = new db::testing::TempDatabase();
    shared_database_ = new db::MainDatabase(db::schema::open_main_database(temp_->path()).value());
  }
  static void TearDownTestSuite() {
    delete shared_database_;
    delete temp_;
  }
  void SetUp() override {
    db::Connection connection = temp_->connect();
    db::testing::exec(connection, "DELETE FROM ban_link_sync");
    db::testing::exec(connection, "DELETE FROM ban_entries");
  }

  void add(std::optional<std::string> user, std::optional<std::string> address, std::string admin,
           std::optional<std::int64_t> expires_at, std::int64_t banned_at = kBannedAt) {
    bans::NewBan ban;
    ban.id = db::random_uuid_v4().value();
    ban.username = std::move(user);
    ban.ip_address = std::move(address);
    ban.admin = std::move(admin);
    ban.reason = "spam";
    ban.banned_at_utc = "2023-11-14T22:13:20Z";
    ban.banned_at = banned_at;
    ban.expires_at = expires_at;
    if (expires_at) ban.expires_at_utc = "2023-11-14T22:13:20Z";
    ASSERT_TRUE(bans::insert_ban(database_, ban).has_value());
  }

  void expire(std::int64_t now) { rt::block_on(runtime_, run_ban_expiry(context(), store_, now)); }

  std::size_t stored() { return bans::list_active_bans(database_, 0).value().size(); }

  static inline db::testing::TempDatabase* temp_ = nullptr;
  static inline db::MainDatabase* shared_database_ = nullptr;
  const db::MainDatabase& database_ = *shared_database_;
  std::shared_ptr<login_auth::LoginAuthService> store_ = login_auth::LoginAuthService::create(database_, 1, 1).value();
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(BanExpiry, ExpiredBansGoWithOneNoticeEachInTheSettersCategory) {
  online("mod", 1, {.level = 2, .hidden = notice_category::kSban});
  online("admin", 2, {.level = 3, .hidden = notice_category::kMban});
  add("bob", std::nullopt, "op", kBannedAt + 100);
  add(std::nullopt, "192.0.2.7", "SERVER: hub", kBannedAt + 100, kBannedAt + 1);  // removed second
  add("carl", std::nullopt, "op", kBannedAt + 200);  // expires exactly at the run: stays
  add("dave", std::nullopt, "op", std::nullopt);     // never expires

  expire(kBannedAt + 200);
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(taken(1), std::vector<std::string>{"hub.example removed ban on bob!* (spam): expired after 0h 3m 20s"});
  EXPECT_EQ(taken(2),
            std::vector<std::string>{"hub.example removed ban on *!192.0.2.7 (spam): expired after 0h 3m 19s"});
  ASSERT_EQ(log->events.size(), 2u);
  EXPECT_EQ(log->events[0].category, notice_category::kMban);
  EXPECT_EQ(log->events[1].category, notice_category::kSban);
  ASSERT_TRUE(log->events[0].notice.has_value());
  EXPECT_EQ(log->events[0].notice->kind, NoticeKind::banExpire);
  EXPECT_EQ(log->events[0].notice->actor, "hub.example");
  EXPECT_EQ(log->events[0].notice->target, "bob!*");

  expire(kBannedAt + 201);
  EXPECT_EQ(stored(), 1u);
}

TEST_F(BanExpiry, ABanSetAfterTheRunCountsNoTimeAndAStoreFailureTellsNobody) {
  online("mod", 1, {.level = 2});
  add("bob", std::nullopt, "op", kBannedAt + 10, kBannedAt + 5000);
  expire(kBannedAt + 20);
  EXPECT_EQ(taken(1), std::vector<std::string>{"hub.example removed ban on bob!* (spam): expired after 0h 0m 0s"});
  add("carl", std::nullopt, "op", 5);
  expire(-1);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(lines, std::vector<std::string>{"OPENNAP_BAN_EXPIRY_DEGRADED persistence"});
  EXPECT_EQ(stored(), 1u);
}

struct RecordingStatistics : LinkStatisticsSender {
  rt::Awaitable<std::optional<std::string>> send_link_statistics(std::string text) override {
    sent.push_back(std::move(text));
    co_return failure;
  }
  std::vector<std::string> sent;
  std::optional<std::string> failure;
};

TEST_F(BanExpiry, AHousekeepingCycleExpiresBansThenPushesTheStatistics) {
  online("mod", 1, {.level = 2});
  online("mod", 2, {.level = 2});
  online("bob", 3, {.level = 1});
  add("carl", std::nullopt, "op", kBannedAt + 10);
  auto statistics = std::make_shared<RecordingStatistics>();
  auto slot = std::make_shared<LinkStatisticsSlot>();
  auto peak = std::make_shared<std::atomic<std::uint64_t>>(7000);
  HousekeepingContext housekeeping{
      .notices = context(),
      .accounts = store_,
      .session_limit = [] { return std::uint64_t{5'000'000'000}; },
      .share_totals = []() -> rt::Awaitable<std::optional<ShareTotals>> { co_return ShareTotals{12, 9000}; },
      .peak_shared_bytes = peak,
      .hub_mode = [] { return true; },
      .links = slot};
  const auto cycle = [&](std::int64_t now) { rt::block_on(runtime_, run_housekeeping_cycle(housekeeping, now)); };

  cycle(kBannedAt + 20);  // no server links: the bans go, nothing is pushed
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(taken(1).size(), 1u);
  EXPECT_EQ(peak->load(), 9000u);
  slot->install(statistics);
  cycle(kBannedAt + 30);
  EXPECT_EQ(statistics->sent, std::vector<std::string>{"2 12 9000 2147483647 1"});
  statistics->failure = "link down";
  housekeeping.share_totals = {};  // no share database: 0 files, 0 bytes
  housekeeping.hub_mode = [] { return false; };
  cycle(kBannedAt + 40);
  EXPECT_EQ(statistics->sent.back(), "2 0 0 2147483647 0");
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_LINK_STATS_DEGRADED error=link down"});
  housekeeping.share_totals = []() -> rt::Awaitable<std::optional<ShareTotals>> { co_return std::nullopt; };
  cycle(kBannedAt + 50);
  EXPECT_EQ(statistics->sent.size(), 2u);  // unreadable totals skip the push
}

TEST(BanExpiryTexts, TargetAndCategory) {
  bans::BanRecord ban;
  EXPECT_EQ(expired_ban_target_text(ban), "*!*");
  ban.username = "bob";
  ban.ip_address = "10.0.0.1";
  EXPECT_EQ(expired_ban_target_text(ban), "bob!10.0.0.1");
  EXPECT_EQ(expired_ban_category("server: hub"), notice_category::kSban);
  EXPECT_EQ(expired_ban_category("Server:x"), notice_category::kSban);
  EXPECT_EQ(expired_ban_category("server"), notice_category::kMban);
  EXPECT_EQ(expired_ban_category("serverX: hub"), notice_category::kMban);
  EXPECT_EQ(expired_ban_category(""), notice_category::kMban);
}

}  // namespace ban_expiry_test
}  // namespace korvane::operator_notices

#include "app/runtime/periodic_tasks/announcement_task.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "message_types.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "test_sessions.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace announcement_task_test {

namespace sr = session_registry;
constexpr std::int64_t kDay = 86400;

TEST(AnnouncementText, EveryLineBreakBecomesCrLf) {
  EXPECT_EQ(announcement_text_with_crlf("a\rb\nc"), "a\r\nb\r\nc");
  EXPECT_EQ(announcement_text_with_crlf("a\r\nb\n\nc\r"), "a\r\nb\r\n\r\nc\r\n");
  EXPECT_EQ(announcement_text_with_crlf("plain"), "plain");
}

class AnnouncementTaskTest : public VirtualTimeFixture {
 protected:
  AnnouncementTaskTest() : database_(db::schema::open_main_database(temp_.path()).value()) {
    db::Connection c = temp_.connect();
    auto stored = db::execute_statement(
        c,
        "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
        "('open_nap_runtime', 1, ?1, 'x', 'test')",
        {R"({"announcementEnabled":true,"announcementBody":"hello","announcementRevision":1})"});
    EXPECT_TRUE(stored.has_value());
    open_nap_settings::AnnouncementSettings settings;
    settings.enabled = true;
    settings.body = "hello";
    settings.sender = "Desk";
    (void)settings_->with([&](auto& held) { held = settings; });
    delivery_.registry = registry_;
    delivery_.settings = settings_;
    delivery_.database = database_;
    delivery_.frame_limit = 2048;
    delivery_.unix_now = [this] { return now_; };
  }

  std::shared_ptr<sr::EgressReceiver> log_in(std::string name, std::uint8_t n) {
    return log_in_client(*registry_, name, n).receiver;
  }
  static int received(sr::EgressReceiver& receiver) {
    int count = 0;
    while (auto message = receiver.try_take()) {
      EXPECT_EQ(message->frames.at(0).to_string(),
                korvane::operator_notices::encode_relayed_text(protocol::kAnnouncementType, "Desk", "hello", false, 2048)
                    .value()
                    .to_string());
      ++count;
    }
    return count;
  }
  void pass() { rt::block_on(runtime_, deliver_announcement_once(delivery_)); }

  db::testing::TempDatabase temp_;
  db::MainDatabase database_;
  std::shared_ptr<sr::SessionRegistry> registry_ = sr::SessionRegistry::create();
  std::shared_ptr<rt::Mutex<open_nap_settings::AnnouncementSettings>> settings_ =
      std::make_shared<rt::Mutex<open_nap_settings::AnnouncementSettings>>();
  std::int64_t now_ = 1'000'000;
  AnnouncementDelivery delivery_;
};

TEST_F(AnnouncementTaskTest, AUserWithTwoSessionsGetsItOnBothAndIsCountedOnce) {
  auto first = log_in("alice", 1);
  auto second = log_in("alice", 2);
  pass();
  EXPECT_EQ(received(*first), 1);
  EXPECT_EQ(received(*second), 1);
  db::Connection c = temp_.connect();
  EXPECT_EQ(db::testing::count(c, "SELECT COUNT(*) FROM announcement_delivery"), 1);
  EXPECT_EQ(db::testing::count(c, "SELECT sent_count FROM announcement_delivery"), 1);
}

TEST_F(AnnouncementTaskTest, DeliveriesFollowTheMaximumAndTheInterval) {
  (void)settings_->with([](auto& held) {
    held.max_deliveries = 3;
    held.interval_days = 1;
  });
  auto alice = log_in("alice", 1);
  const std::pair<std::int64_t, int> steps[] = {
      {0, 1}, {kDay - 1, 0}, {kDay, 1}, {2 * kDay, 1}, {10 * kDay, 0},
  };
  const std::int64_t start = now_;
  for (const auto& [at, expected] : steps) {
    now_ = start + at;
    pass();
    EXPECT_EQ(received(*alice), expected) << "at " << at;
  }
}

TEST_F(AnnouncementTaskTest, AnOffOrChangedAnnouncementSendsNothing) {
  auto alice = log_in("alice", 1);
  // The stored announcement has another revision than the pass read: nothing is recorded.
  (void)settings_->with([](auto& held) { held.revision = 2; });
  pass();
  (void)settings_->with([](auto& held) {
    held.revision = 1;
    held.enabled = false;
  });
  pass();
  EXPECT_EQ(received(*alice), 0);
  db::Connection c = temp_.connect();
  EXPECT_EQ(db::testing::count(c, "SELECT COUNT(*) FROM announcement_delivery"), 0);
}

TEST_F(AnnouncementTaskTest, TheFirstPassRunsAtOnceThenEveryMinute) {
  (void)settings_->with([](auto& held) { held.max_deliveries = 100; });
  auto alice = log_in("alice", 1);
  auto count = std::make_shared<int>(0);
  auto task = rt::spawn(runtime_, run_announcement_delivery_on(delivery_, clock_));
  ASSERT_TRUE(settle_until([&] { return (*count += received(*alice)) == 1; }));
  // With an interval of 0 days every pass delivers again.
  (void)settings_->with([](auto& held) { held.interval_days = 0; });
  advance(std::chrono::seconds(60));
  EXPECT_TRUE(settle_until([&] { return (*count += received(*alice)) == 2; }));
  task.abort();
}

}  // namespace announcement_task_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing

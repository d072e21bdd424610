// The unregistered-login observation: the audit row and the event built from one refusal, and
// the audit status the event carries for each way the audit writer answers or does not.

#include "state/observability/operation_log/unregistered_login.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "base/json/value_tree.hpp"
#include "log_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/observability/operation_log/unregistered_login_records.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::operation_log {
namespace {

constexpr std::int64_t kRefusedAt = 1740787200;  // 2025-03-01T00:00:00Z

UnregisteredLoginObservation observation(std::string username = "guest") {
  UnregisteredLoginObservation o;
  o.origin_server = "korvane.local";
  o.username = std::move(username);
  o.client_name = "nap";
  o.localized_reason = "Not registered";
  o.time_seconds = kRefusedAt;
  o.time_nanoseconds = 250000000;
  o.request_id = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x49, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
  o.source_ip = "127.0.0.1";
  return o;
}

TEST(UnregisteredLoginRecords, TheEventAndTheAuditRowCarryTheSameRedactedDetails) {
  struct Case {
    std::string username;
    std::string target;
  };
  const std::vector<Case> cases = {{"guest", "guest"}, {"token=abc", "token=[REDACTED]"}};
  for (const Case& c : cases) {
    auto records = build_unregistered_login_observation(observation(c.username));
    ASSERT_TRUE(records);
    EXPECT_EQ(records->event.timestamp_utc, "2025-03-01T00:00:00.250Z");
    EXPECT_EQ(records->event.request_id, "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(records->row.occurred_at, records->event.timestamp_utc);
    EXPECT_EQ(records->row.action, "authentication.login.unregistered_rejected");
    EXPECT_EQ(records->row.outcome, "rejected");
    EXPECT_EQ(records->row.target, c.target);
    EXPECT_EQ(records->row.details_json,
              R"({"clientName":"nap","clientVersion":null,"localizedReason":"Not registered",)"
              R"("originServer":"korvane.local","reasonKey":"unregistered_login_not_allowed",)"
              R"("requestId":"0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0","sourceIp":"127.0.0.1","username":")" +
                  c.target + "\"}");
  }
  auto far = observation();
  far.time_seconds = 253402300800;
  EXPECT_FALSE(build_unregistered_login_observation(far));
}

class ObservationTest : public ::testing::Test {
 protected:
  std::uint8_t observe(const AuditWriterHandle& handle) {
    auto appended = rt::block_on(runtime_, observe_unregistered_login(handle, observation()));
    EXPECT_TRUE(appended.has_value());
    return appended ? appended->audit_status : 0xff;
  }

  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
  std::pair<rt::mpsc::Sender<OperationLogLine>, rt::mpsc::Receiver<OperationLogLine>> file_ =
      rt::mpsc::bounded<OperationLogLine>(16);
  OperationLog log_ = std::make_shared<OperationLogState>(4, 8, file_.first, nullptr, std::nullopt);
};

TEST_F(ObservationTest, AStoredRowIsAcknowledgedAndTheEventKeepsTheRefusalTime) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database.has_value());
  auto counters = std::make_shared<audit::AuditCounters>();
  auto writer = audit::start_audit_writer(*database, counters, 4);
  ASSERT_TRUE(writer.has_value());
  {
    auto handle = new_audit_writer_handle(writer->sender(), std::chrono::seconds(2), counters, log_);
    EXPECT_EQ(observe(handle), static_cast<std::uint8_t>(AuditDelivery::Stored));
  }
  writer->stop();
  auto line = file_.second.try_recv();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->time_seconds, kRefusedAt);
  EXPECT_NE(line->line->find(R"("timestampUtc":"2025-03-01T00:00:00.250Z")"), std::string::npos);
  EXPECT_NE(line->line->find(R"("requestId":"0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0"})"), std::string::npos);
  db::Connection c = temp.connect();
  EXPECT_EQ(db::testing::count(c, "SELECT COUNT(*) FROM audit_events WHERE occurred_at = "
                                  "'2025-03-01T00:00:00.250Z' AND target = 'guest'"),
            1);
  EXPECT_EQ((*counters)[1].load(), 1u);
}

TEST_F(ObservationTest, ARowThatIsNotTakenOrNotAnsweredIsCountedAndTheEventStillAppended) {
  struct Case {
    std::size_t capacity;
    int queued_before;       // events already waiting in the queue
    bool reader_present;     // whether the queue's reader still exists
    AuditDelivery status;
  };
  const std::vector<Case> cases = {
      {1, 1, true, AuditDelivery::QueueFull},
      {4, 0, false, AuditDelivery::WriterGone},
      {4, 0, true, AuditDelivery::TimedOut},
  };
  for (const Case& c : cases) {
    auto [sender, receiver] = audit::make_audit_event_queue(c.capacity);
    for (int i = 0; i < c.queued_before; ++i) {
      (void)sender.try_send(audit::QueuedAuditEvent{"t", "a", "x", "y", "rejected", "{}", std::nullopt});
    }
    std::optional<audit::AuditEventReceiver> reader(std::move(receiver));
    if (!c.reader_present) reader.reset();
    auto counters = std::make_shared<audit::AuditCounters>();
    auto handle = new_audit_writer_handle(sender, std::chrono::milliseconds(50), counters, log_);
    EXPECT_EQ(observe(handle), static_cast<std::uint8_t>(c.status));
    EXPECT_EQ((*counters)[static_cast<std::size_t>(c.status)].load(), 1u);
    EXPECT_TRUE(file_.second.try_recv().has_value());
  }
}

TEST_F(ObservationTest, AnAnswerChannelClosedWithoutAnAnswerIsItsOwnStatus) {
  auto [sender, receiver] = audit::make_audit_event_queue(4);
  std::thread drop_reply([&receiver] {
    auto event = receiver.receive();
    if (event) event->reply.reset();
  });
  auto handle = new_audit_writer_handle(sender, std::chrono::seconds(10), nullptr, log_);
  EXPECT_EQ(observe(handle), static_cast<std::uint8_t>(AuditDelivery::ChannelClosed));
  drop_reply.join();
}

}  // namespace
}  // namespace korvane::operation_log

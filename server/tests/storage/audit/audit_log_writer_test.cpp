// The audit writer thread: outcomes per event, counters, a requester that went away, queued
// events written before the thread ends, and a start-up that fails.

#include "storage/audit/audit_log_writer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/runtime/thread_name.hpp"

namespace korvane::audit {
namespace {

using db::testing::TempDatabase;

QueuedAuditEvent event_with(std::string details, rt::oneshot::Sender<AuditWriteOutcome> reply) {
  return QueuedAuditEvent{"2026-12-15T18:26:31.123Z", "admin", "admin.ban.add", "bans",
                          "success", std::move(details), std::move(reply)};
}

std::optional<AuditWriteOutcome> answer_of(rt::oneshot::Receiver<AuditWriteOutcome>& answer) {
  auto got = answer.blocking_recv_for(std::chrono::seconds(30));
  if (!got) return std::nullopt;
  return *got;
}

class AuditWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(*opened);
  }
  std::uint64_t counter(std::size_t index) const { return (*counters_)[index].load(); }
  std::uint64_t outcome_counter(AuditWriteOutcome outcome) const {
    return counter(kAuditOutcomeCounterBase + static_cast<std::size_t>(outcome));
  }
  std::int64_t rows() {
    db::Connection c = temp_.connect();
    return db::testing::count(c, "SELECT COUNT(*) FROM audit_events");
  }

  TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  std::shared_ptr<AuditCounters> counters_ = std::make_shared<AuditCounters>();
};

TEST_F(AuditWriterTest, AnswersEachEventAndCountsItsOutcome) {
  auto writer = start_audit_writer(*database_, counters_);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug_string();
  AuditEventSender sender = writer->sender();

  struct Case {
    std::string details;
    AuditWriteOutcome outcome;
  };
  const std::vector<Case> cases = {
      {R"({"ip":"1.2.3.4"})", AuditWriteOutcome::Written},
      {"[]", AuditWriteOutcome::Constraint},
      {"{}", AuditWriteOutcome::Written},
  };
  for (const Case& c : cases) {
    auto [reply, answer] = rt::oneshot::channel<AuditWriteOutcome>();
    ASSERT_TRUE(sender.send(event_with(c.details, std::move(reply))));
    EXPECT_EQ(answer_of(answer), c.outcome) << c.details;
  }
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(outcome_counter(AuditWriteOutcome::Written), 2u);
  EXPECT_EQ(outcome_counter(AuditWriteOutcome::Constraint), 1u);
  EXPECT_EQ(counter(kAuditReplyLostCounter), 0u);

  db::Connection c = temp_.connect();
  auto stored = db::query_single_row(
      c, "SELECT occurred_at || actor || action || target || outcome FROM audit_events LIMIT 1", {},
      db::read_text_column);
  EXPECT_EQ(stored.value_or(""), "2026-12-15T18:26:31.123Zadminadmin.ban.addbanssuccess");
}

TEST_F(AuditWriterTest, AGoneRequesterIsCountedAndTheEventStillWritten) {
  auto writer = start_audit_writer(*database_, counters_);
  ASSERT_TRUE(writer.has_value());
  AuditEventSender sender = writer->sender();
  {
    auto [reply, answer] = rt::oneshot::channel<AuditWriteOutcome>();
    { auto gone = std::move(answer); }  // the requester has gone before the writer answers
    ASSERT_TRUE(sender.send(event_with("{}", std::move(reply))));
  }
  { AuditEventSender dropped = std::move(sender); }
  writer->stop();
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(outcome_counter(AuditWriteOutcome::Written), 1u);
  EXPECT_EQ(counter(kAuditReplyLostCounter), 1u);
}

TEST_F(AuditWriterTest, QueuedEventsAreWrittenBeforeTheThreadEnds) {
  auto [sender, receiver] = make_audit_event_queue();
  std::vector<rt::oneshot::Receiver<AuditWriteOutcome>> answers;
  for (int i = 0; i < 5; ++i) {
    auto [reply, answer] = rt::oneshot::channel<AuditWriteOutcome>();
    ASSERT_TRUE(sender.send(event_with("{}", std::move(reply))));
    answers.push_back(std::move(answer));
  }
  { AuditEventSender dropped = std::move(sender); }  // the queue is closed with 5 events in it

  auto [startup, started] = make_reply_channel<AuditWriterStartup>();
  std::thread thread([&, receiver = std::move(receiver), startup = std::move(startup)]() mutable {
    run_audit_writer(*database_, std::move(receiver), std::move(startup), counters_);
  });
  auto ready = started.wait();
  thread.join();
  ASSERT_TRUE(ready.has_value() && ready->has_value());
  EXPECT_EQ(rows(), 5);
  for (auto& answer : answers) EXPECT_EQ(answer_of(answer), AuditWriteOutcome::Written);
}

TEST(AuditEventQueue, AFullQueueRefusesWithoutWaitingAndAClosedOneSaysSo) {
  auto [sender, receiver] = make_audit_event_queue(2);
  auto event = [] { return QueuedAuditEvent{"t", "a", "x", "y", "success", "{}", std::nullopt}; };
  EXPECT_EQ(sender.try_send(event()), AuditEventSender::Offer::Queued);
  EXPECT_EQ(sender.try_send(event()), AuditEventSender::Offer::Queued);
  EXPECT_EQ(sender.try_send(event()), AuditEventSender::Offer::Full);
  ASSERT_TRUE(receiver.receive().has_value());
  EXPECT_EQ(sender.try_send(event()), AuditEventSender::Offer::Queued);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.try_send(event()), AuditEventSender::Offer::Closed);
}

TEST_F(AuditWriterTest, TheWriterThreadCarriesItsName) {
  auto writer = start_audit_writer(*database_, counters_);
  ASSERT_TRUE(writer.has_value());
  // The thread names itself before it answers start-up.
  EXPECT_EQ(rt::thread_name(writer->thread_id()), "korvane-audit-writer");
}

TEST(AuditWriter, AFailedStartUpIsReportedAndWritesNothing) {
  TempDatabase temp;
  auto counters = std::make_shared<AuditCounters>();
  auto writer =
      start_audit_writer(db::MainDatabase(temp.dir() / "absent" / "main.sqlite"), counters);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind(), db::StoreErrorKind::Storage);
  for (const auto& value : *counters) EXPECT_EQ(value.load(), 0u);
}

}  // namespace
}  // namespace korvane::audit

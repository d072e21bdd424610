#include <gtest/gtest.h>

#include "share_runtime_fixture.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::shares {
namespace {

using runtime_test_support::runtime_session;
using runtime_test_support::ShareRuntimeTest;

TEST(ShareSessionTableTest, GenerationsReplaceOnlyOlderEntries) {
  struct Step {
    enum { Register, Unregister, Current } op;
    std::uint64_t generation;
    bool expected;  // registered, removed or current
  };
  const std::vector<Step> steps = {
      {Step::Register, 5, true},    {Step::Register, 5, false},   {Step::Current, 5, true},
      {Step::Unregister, 4, false}, {Step::Current, 5, true},     {Step::Register, 6, true},
      {Step::Current, 5, false},    {Step::Register, 4, false},   {Step::Unregister, 5, false},
      {Step::Unregister, 6, true},  {Step::Unregister, 6, false}, {Step::Current, 6, false},
  };
  ShareSessionTable table;
  int index = 0;
  for (const auto& step : steps) {
    const auto session = runtime_session(1, step.generation);
    bool result = false;
    switch (step.op) {
      case Step::Register: result = register_share_session(table, session).has_value(); break;
      case Step::Unregister: result = unregister_share_session(table, session); break;
      case Step::Current: result = is_share_session_current(table, session); break;
    }
    EXPECT_EQ(result, step.expected) << "step " << index;
    ++index;
  }
}

TEST(ShareWriterHealthTest, TheFirstStorageFailureOfTheDatabaseIsTheWritersHealth) {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-health-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  {
    auto repository = open_share_repository(dir / "shares.sqlite", share_schema_statements());
    ASSERT_TRUE(repository);
    auto writer = new_share_writer_handle(*repository);
    auto changes = writer.health->subscribe();
    record_share_storage_failure(repository->health(), ShareStorageFailure::Integrity);
    mark_share_writer_unhealthy(*writer.health, ShareStorageFailure::Commit);
    mark_share_writer_unhealthy(*writer.health, ShareStorageFailure::SqliteFull);
    EXPECT_EQ(writer.health->state(), ShareStorageFailure::Integrity);
    EXPECT_EQ(changes.borrow(), static_cast<std::uint8_t>(ShareStorageFailure::Integrity));
  }
  std::filesystem::remove_all(dir);
}

TEST(ShareWriterQueueTest, SubmitsAreCheckedBeforeAnythingIsQueued) {
  auto writer = new_share_writer_handle(std::nullopt);
  const auto current = runtime_session(1, 2);
  ASSERT_TRUE(register_share_session(*writer.table, current));
  auto chunk = std::make_shared<const share_writer::SpoolChunk>(std::vector<share_writer::SpoolItem>{});

  auto stale = submit_admit_shares(writer, "owner", runtime_session(1, 1), chunk);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, ShareErrorKind::SessionStale);
  EXPECT_FALSE(writer.queue->try_pop());

  // An end is queued for a session that has just left the table.
  ASSERT_TRUE(unregister_share_session(*writer.table, current));
  ASSERT_TRUE(submit_end_session(writer, "owner", current));
  auto queued = writer.queue->try_pop();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(std::holds_alternative<share_writer::EndSession>(queued->command));

  ASSERT_TRUE(register_share_session(*writer.table, runtime_session(2)));
  mark_share_writer_unhealthy(*writer.health, ShareStorageFailure::SqliteFull);
  auto unhealthy = submit_admit_shares(writer, "owner", runtime_session(2), chunk);
  ASSERT_FALSE(unhealthy);
  EXPECT_EQ(unhealthy.error().stage, "submit-unhealthy");
  EXPECT_EQ(share_error_id(unhealthy.error()), "share-storage-sqlite-full");
  EXPECT_FALSE(writer.queue->try_pop());
  EXPECT_EQ(check_share_writer_available(writer).error().kind, ShareErrorKind::WriterTaskFailed);
}

TEST_F(ShareRuntimeTest, RepliesOfDroppedMessagesAndAClosedQueueReadAsQueueClosed) {
  auto writer = new_share_writer_handle(std::nullopt);
  const auto session = runtime_session(3);
  ASSERT_TRUE(register_share_session(*writer.table, session));
  auto reply = submit_end_session(writer, "owner", session);
  ASSERT_TRUE(reply);
  writer.queue->close();  // the writer ended: what it still held is dropped unanswered
  auto answered = run(await_share_writer_reply(std::move(*reply)));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().kind, ShareErrorKind::WriterQueueClosed);
  EXPECT_EQ(submit_end_session(writer, "owner", session).error().kind, ShareErrorKind::WriterQueueClosed);
  EXPECT_EQ(check_share_writer_available(writer).error().kind, ShareErrorKind::WriterQueueClosed);
}

TEST_F(ShareRuntimeTest, ARequestAnsweredDoneWithoutItsValueIsAMissingAnswer) {
  auto writer = new_share_writer_handle(std::nullopt);
  const auto session = runtime_session(4);
  ASSERT_TRUE(register_share_session(*writer.table, session));
  auto totals = rt::spawn(runtime_, request_share_totals(writer, session));
  std::optional<ShareWriterMessage> message;
  while (!(message = writer.queue->try_pop())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(std::holds_alternative<share_writer::ReadTotals>(message->command));
  (void)std::move(*message->reply).send(ShareWriterDone{});
  auto answer = run(totals.join());
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().stage, "totals-answer-missing");
  EXPECT_EQ(answer->error().failure, ShareStorageFailure::Transaction);
}

}  // namespace
}  // namespace korvane::shares

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "rt/tasks/time.hpp"
#include "share_runtime_fixture.hpp"
#include "shares/runtime/share_session.hpp"

namespace korvane::shares {
namespace {

using runtime_test_support::runtime_session;
using runtime_test_support::runtime_share;
using runtime_test_support::ShareRuntimeTest;

// Polls until the condition holds, for up to ten seconds.
template <class Condition>
void wait_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the stand-in writer took, one line per message: "admit <n>" with the item count, or
// "apply <start>-<end>", or "end".
struct TakenMessages {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> applied_names;  // the add names of every applied range, in order
};

// Answers every message Done on a thread of its own (after `pause`), or Failed for admissions
// when `fail_admissions` is set, until the queue closes.
class StandInWriter {
 public:
  explicit StandInWriter(ShareWriterHandle writer, std::chrono::milliseconds pause = {})
      : writer_(std::move(writer)), thread_([this, pause] { serve(pause); }) {}
  ~StandInWriter() {
    writer_.queue->close();
    thread_.join();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(taken_.mutex);
    return taken_.lines;
  }
  std::vector<std::string> applied_names() {
    std::lock_guard lock(taken_.mutex);
    return taken_.applied_names;
  }
  std::atomic<bool> fail_admissions{false};

 private:
  void serve(std::chrono::milliseconds pause) {
    while (auto message = writer_.queue->pop_wait()) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      ShareWriterReply reply = ShareWriterDone{};
      {
        std::lock_guard lock(taken_.mutex);
        if (const auto* admit = std::get_if<share_writer::AdmitShares>(&message->command)) {
          taken_.lines.push_back("admit " + std::to_string(admit->chunk->items().size()));
          if (fail_admissions) reply = ShareWriterFailed{ShareStorageFailure::Commit, "commit-batch"};
        } else if (const auto* apply = std::get_if<share_writer::ApplyShares>(&message->command)) {
          taken_.lines.push_back("apply " + std::to_string(apply->start) + "-" + std::to_string(apply->end));
          for (auto at = apply->start; at < apply->end; ++at) {
            if (const auto* add = std::get_if<share_writer::AddShare>(&apply->chunk->items()[at])) {
              taken_.applied_names.push_back(add->name);
            }
          }
        } else if (std::holds_alternative<share_writer::EndSession>(message->command)) {
          taken_.lines.push_back("end");
        }
      }
      if (message->reply) (void)std::move(*message->reply).send(reply);
    }
  }

  ShareWriterHandle writer_;
  TakenMessages taken_;
  std::thread thread_;
};

class ShareSpoolTest : public ShareRuntimeTest {
 protected:
  std::shared_ptr<ShareSession> open(std::chrono::milliseconds delay, std::size_t chunk_size,
                                     std::uint8_t id = 1) {
    auto opened = open_share_session(runtime_, writer_, "owner", runtime_session(id),
                                     ShareSessionOptions{.spool_delay = delay, .chunk_size = chunk_size});
    EXPECT_TRUE(opened);
    return *opened;
  }
  static ShareMutation adds(std::size_t count, std::string_view prefix = "f") {
    AddSeveralShares several;
    for (std::size_t i = 0; i < count; ++i) several.shares.push_back(runtime_share(std::string(prefix) + std::to_string(i)));
    return several;
  }

  ShareWriterHandle writer_ = new_share_writer_handle(std::nullopt);
};

TEST_F(ShareSpoolTest, AFlushAdmitsTheListThenWritesItInChunks) {
  StandInWriter writer(writer_);
  auto session = open(std::chrono::seconds(10), 1000);
  ASSERT_TRUE(spool_share_command(*session, adds(2500), std::nullopt));
  const auto target = submitted_share_target(*session);
  EXPECT_EQ(target, 1u);
  ASSERT_TRUE(run(wait_share_applied(session, target)));
  run(wait_share_commands_idle(session));
  // The rows go out after the admission's answer; give the last replies a moment.
  wait_until([&] { return writer.lines().size() >= 4; });
  EXPECT_EQ(writer.lines(), (std::vector<std::string>{"admit 2500", "apply 0-1000", "apply 1000-2000", "apply 2000-2500"}));
}

// A session's upload is in progress, as the session table answers it, while a token of its
// share work is held or items wait in its spool; once the writer took everything it is not, and
// another generation of the same id never is.
TEST_F(ShareSpoolTest, TheTableTellsWhileASessionsUploadIsInProgress) {
  StandInWriter writer(writer_);
  auto session = open(std::chrono::seconds(10), 1000);
  const auto handle = runtime_session(1);
  EXPECT_FALSE(share_upload_in_progress(*writer_.table, handle));
  {
    auto token = take_share_token(*session, true);
    EXPECT_TRUE(share_upload_in_progress(*writer_.table, handle)) << "token held";
  }
  EXPECT_FALSE(share_upload_in_progress(*writer_.table, handle));
  ASSERT_TRUE(spool_share_command(*session, adds(3), std::nullopt));
  EXPECT_TRUE(share_upload_in_progress(*writer_.table, handle)) << "items spooled";
  auto other = handle;
  other.generation += 1;
  EXPECT_FALSE(share_upload_in_progress(*writer_.table, other));
  run(wait_share_commands_idle(session));
  EXPECT_FALSE(share_upload_in_progress(*writer_.table, handle)) << "written";
}

// A session that never shares holds no spool: every wait on its share work ends at once, its
// share-done target is 0, a login's hold comes and goes, and ending it hands the writer nothing,
// since it has no rows. Its first share work makes the spool.
TEST_F(ShareSpoolTest, ASessionThatNeverSharesHoldsNoSpool) {
  StandInWriter writer(writer_);
  auto session = open(std::chrono::seconds(10), 1000);
  { auto hold = hold_share_spool(*session); }
  EXPECT_EQ(submitted_share_target(*session), 0u);
  EXPECT_TRUE(run(wait_share_applied(session, 0)));
  EXPECT_TRUE(run(settle_share_session(session)));
  run(wait_share_commands_idle(session));
  run(wait_share_spool_room(session));
  EXPECT_FALSE(share_upload_in_progress(*writer_.table, runtime_session(1)));
  EXPECT_EQ(session->spool(), nullptr);
  {
    auto token = take_share_token(*session, true);
    ASSERT_NE(session->spool(), nullptr);
    EXPECT_TRUE(share_upload_in_progress(*writer_.table, runtime_session(1)));
  }
  auto other = open(std::chrono::seconds(10), 1000, 2);
  auto ended = end_share_session(*other);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_EQ(other->spool(), nullptr);
  EXPECT_FALSE(is_share_session_current(*writer_.table, runtime_session(2)));
  other.reset();  // nor does dropping it
  // The writer answers in order: once a later request is answered, nothing came before it.
  (void)run(read_share_totals(session));
  EXPECT_EQ(writer.lines(), std::vector<std::string>{});
}

TEST_F(ShareSpoolTest, ARemoveAllDropsEverythingSpooledBeforeIt) {
  auto session = open(std::chrono::seconds(10), 1000);
  ASSERT_TRUE(spool_share_command(*session, adds(500), std::nullopt));
  ASSERT_TRUE(spool_share_command(*session, RemoveEveryShare{}, std::nullopt));
  EXPECT_EQ(session->spool()->spooled_items(), 1u);
  EXPECT_TRUE(writer_.queue->is_closed() == false);
  EXPECT_FALSE(writer_.queue->try_pop());  // nothing flushed: the delay has not passed
}

// A client that keeps sending share frames: the spool flushes at its size bound and the pump
// waits for room while a flush runs, so the spool stays small and every file is written, in
// order, although the quiet delay never passes.
TEST_F(ShareSpoolTest, AFloodIsFlushedAtTheBoundAndThePumpWaitsForRoom) {
  StandInWriter writer(writer_, std::chrono::milliseconds(1));
  auto session = open(std::chrono::seconds(10), 10);
  constexpr std::size_t kFiles = 1000;
  auto pump = [](std::shared_ptr<ShareSession> session) -> rt::Awaitable<std::size_t> {
    std::size_t largest = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
      co_await wait_share_spool_room(session);
      auto token = take_share_token(*session, true);
      auto spooled = spool_share_command(*session, AddOneShare{runtime_share("f" + std::to_string(i))}, std::move(token));
      if (!spooled) co_return 0;
      largest = std::max(largest, session->spool()->spooled_items());
    }
    co_return largest;
  };
  const std::size_t largest = run(pump(session));
  run(wait_share_commands_idle(session));
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 10u * 4u + 1u);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kFiles; ++i) expected.push_back("f" + std::to_string(i));
  wait_until([&] { return writer.applied_names().size() >= kFiles; });
  EXPECT_EQ(writer.applied_names(), expected);
  EXPECT_EQ(session->spool()->pending_count(), 0u);
}

TEST_F(ShareSpoolTest, TheQuietDelayRestartsFromTheNewestCommand) {
  StandInWriter writer(writer_);
  auto session = open(std::chrono::milliseconds(1000), 1000);
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    last = std::chrono::steady_clock::now();
    ASSERT_TRUE(spool_share_command(*session, AddOneShare{runtime_share("q" + std::to_string(i))}, std::nullopt));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // About 1.2 s after the first command, but less than the delay after the last one.
  if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(900)) {
    EXPECT_TRUE(writer.lines().empty());
  }
  ASSERT_TRUE(run(wait_share_applied(session, 1)));
  EXPECT_EQ(writer.lines().front(), "admit 3");
}

TEST_F(ShareSpoolTest, AHeldSpoolAdmitsButWritesNoRowsUntilTheHoldGoes) {
  StandInWriter writer(writer_);
  auto session = open(std::chrono::seconds(10), 1000);
  std::optional<ShareSpoolHold> hold;
  hold.emplace(hold_share_spool(*session));
  ASSERT_TRUE(spool_share_command(*session, adds(3), std::nullopt));
  session->spool()->flush_now();
  ASSERT_TRUE(run(wait_share_applied(session, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(writer.lines(), std::vector<std::string>{"admit 3"});
  hold.reset();
  wait_until([&] { return writer.lines().size() >= 2; });
  EXPECT_EQ(writer.lines(), (std::vector<std::string>{"admit 3", "apply 0-3"}));
}

TEST_F(ShareSpoolTest, SettleFlushesOnceAndReportsAFailedAdmissionToEveryLaterWait) {
  StandInWriter writer(writer_);
  writer.fail_admissions = true;
  auto session = open(std::chrono::seconds(10), 1000);
  ASSERT_TRUE(spool_share_command(*session, adds(2), std::nullopt));
  auto settled = run(settle_share_session(session));
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error(), "share-storage-commit");
  auto later = run(wait_share_applied(session, 99));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "share-storage-commit");
  EXPECT_EQ(writer.lines(), std::vector<std::string>{"admit 2"});
}

TEST_F(ShareSpoolTest, EndingASessionHandsOneCleanupToTheWriter) {
  StandInWriter writer(writer_);
  auto session = open(std::chrono::seconds(10), 1000);
  ASSERT_TRUE(spool_share_command(*session, adds(5), std::nullopt));
  auto first = end_share_session(*session);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(session->spool()->spooled_items(), 0u);
  auto second = end_share_session(*session);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_FALSE(is_share_session_current(*writer_.table, runtime_session(1)));
  auto refused = spool_share_command(*session, adds(1), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ShareErrorKind::SessionStale);
  session.reset();
  wait_until([&] { return !writer.lines().empty(); });
  EXPECT_EQ(writer.lines(), std::vector<std::string>{"end"});
}

TEST_F(ShareSpoolTest, AClosingRuntimeLeavesTheTableButQueuesNoCleanup) {
  auto session = open(std::chrono::seconds(10), 1000);
  ASSERT_TRUE(spool_share_command(*session, adds(1), std::nullopt));
  writer_.closing->store(true);
  auto ended = end_share_session(*session);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_FALSE(is_share_session_current(*writer_.table, runtime_session(1)));
  EXPECT_FALSE(writer_.queue->try_pop());
}

TEST_F(ShareSpoolTest, ADroppedSessionStillQueuesItsCleanupOrSaysWhyNot) {
  auto session = open(std::chrono::seconds(10), 1000, 1);
  { auto token = take_share_token(*session, true); }
  session.reset();
  auto queued = writer_.queue->try_pop();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(std::holds_alternative<share_writer::EndSession>(queued->command));

  auto other = open(std::chrono::seconds(10), 1000, 2);
  { auto token = take_share_token(*other, true); }
  writer_.queue->close();
  testing::internal::CaptureStderr();
  other.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KORVANE_SHARE_ABANDONED_CLEANUP_FAILED error_id=share-writer-queue-closed\n");
}

}  // namespace
}  // namespace korvane::shares

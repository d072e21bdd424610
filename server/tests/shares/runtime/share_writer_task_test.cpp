#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "rt/runtime/memory_release.hpp"
#include "storage/db/statement.hpp"
#include "share_runtime_fixture.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/search/search_reader.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::shares {
namespace {

using runtime_test_support::runtime_session;
using runtime_test_support::runtime_share;
using runtime_test_support::ShareRuntimeTest;

// Records what the writer shows; refuses the first notice when asked to.
class RecordingHooks final : public ShareDisplayHooks {
 public:
  bool notify_share_limit(const SessionHandle&, const ShareLimitNotice& notice) override {
    std::lock_guard lock(mutex);
    notices.push_back(std::to_string(static_cast<int>(notice.kind)) + " " + notice.file_name);
    return notices.size() > refuse_first;
  }
  void display_session_share_count(const SessionHandle&, std::uint64_t count) override {
    std::lock_guard lock(mutex);
    counts.push_back(count);
  }
  void display_departed_owner_share_count(std::string_view owner) override {
    std::lock_guard lock(mutex);
    departed.emplace_back(owner);
  }
  std::mutex mutex;
  std::vector<std::string> notices;
  std::vector<std::uint64_t> counts;
  std::vector<std::string> departed;
  std::size_t refuse_first = 0;
};

class ShareWriterTaskTest : public ShareRuntimeTest {
 protected:
  std::shared_ptr<ShareRuntime> start(ShareRuntimeOptions options = {}) {
    repository_.emplace(open_repository());
    auto started = run(start_share_runtime(runtime_, *repository_, std::move(options)));
    EXPECT_TRUE(started) << (started ? "" : started.error().display());
    return started ? *started : nullptr;
  }
  std::shared_ptr<ShareSession> open(ShareRuntime& runtime, std::uint8_t id, std::string owner = "owner") {
    auto opened = runtime.open_session(std::move(owner), runtime_session(id), std::chrono::seconds(10));
    EXPECT_TRUE(opened);
    return opened ? *opened : nullptr;
  }
  // Spools the adds and waits until their admission and their rows are written.
  void share(ShareSession& session, std::vector<std::string> names) {
    AddSeveralShares several;
    for (auto& name : names) several.shares.push_back(runtime_share(std::move(name)));
    ASSERT_TRUE(spool_share_command(session, std::move(several), take_share_token(session, true)));
  }
  std::optional<ShareRepository> repository_;
};

TEST_F(ShareWriterTaskTest, SpooledSharesReachTheDatabaseTheTotalsAndTheDisplay) {
  auto hooks = std::make_shared<RecordingHooks>();
  auto runtime = start(ShareRuntimeOptions{.hooks = hooks});
  ASSERT_TRUE(runtime);
  auto alice = open(*runtime, 1, "alice");
  auto bob = open(*runtime, 2, "bob");
  share(*alice, {"a.mp3", "b.mp3", "c.mp3"});
  share(*bob, {"d.mp3"});
  run(wait_share_commands_idle(alice));
  run(wait_share_commands_idle(bob));
  auto totals = run(read_share_totals(alice));
  ASSERT_TRUE(totals);
  EXPECT_EQ(*totals, (ShareSessionTotals{3, 300}));
  EXPECT_EQ(runtime->visible_total().current.load(), 4u);
  EXPECT_EQ(runtime->visible_total().peak.load(), 4u);
  const auto word = runtime->publication().word.load();
  EXPECT_EQ(word % 2, 0u);
  EXPECT_GE(word / 2, 4u);  // two admissions and two row writes at least
  auto stored = read_link_sync_totals(*repository_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->files, 4u);

  ASSERT_TRUE(end_share_session(*alice));
  auto after = run(read_share_totals(bob));
  ASSERT_TRUE(after);  // a later command of another session runs after alice's end
  EXPECT_EQ(runtime->visible_total().current.load(), 1u);
  EXPECT_EQ(runtime->visible_total().peak.load(), 4u);
  {
    std::lock_guard lock(hooks->mutex);
    EXPECT_FALSE(hooks->counts.empty());
    EXPECT_EQ(hooks->departed, std::vector<std::string>{"alice"});
  }
  begin_share_shutdown(*runtime);
  EXPECT_EQ(run(stop_share_writer(runtime)), std::nullopt);
}

// The committed totals are kept with the writer's publication word and read again once a batch
// was committed after them.
TEST_F(ShareWriterTaskTest, CommittedTotalsAreKeptUntilTheNextCommit) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  const auto files = [&] {
    auto read = run(read_committed_share_totals(runtime));
    EXPECT_TRUE(read);
    return read ? read->files : ~std::uint64_t{0};
  };
  EXPECT_EQ(files(), 0u);
  const auto settled = runtime->publication().word.load();
  EXPECT_EQ(runtime->kept_committed_totals(settled).value_or(ShareTotals{9, 9}), (ShareTotals{0, 0}));
  EXPECT_FALSE(runtime->kept_committed_totals(settled + 2));

  auto alice = open(*runtime, 1, "alice");
  share(*alice, {"a.mp3", "b.mp3"});
  run(wait_share_commands_idle(alice));
  EXPECT_EQ(files(), 2u);
  EXPECT_EQ(files(), 2u);
  auto bob = open(*runtime, 2, "bob");
  share(*bob, {"c.mp3"});
  run(wait_share_commands_idle(bob));
  EXPECT_EQ(files(), 3u);
  // Read in place, as a caller on the blocking pool does: the same kept totals.
  EXPECT_EQ(read_committed_share_totals_now(*runtime).value().files, 3u);
  begin_share_shutdown(*runtime);
  EXPECT_EQ(run(stop_share_writer(runtime)), std::nullopt);
}

// The process's memory release reaches the runtime's step: the idle readers a burst of searches
// left beyond one are closed, and the writer, asked to give back its page cache, answers at its
// quiet point and writes on.
TEST_F(ShareWriterTaskTest, TheMemoryReleaseClosesIdleReadersAndTheWriterReleasesAndWritesOn) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  auto alice = open(*runtime, 1, "alice");
  share(*alice, {"a.mp3", "b.mp3"});
  run(wait_share_commands_idle(alice));
  {
    auto a = open_share_reader(*repository_);
    auto b = open_share_reader(*repository_);
    auto c = open_share_reader(*repository_);
    ASSERT_TRUE(a && b && c);
  }
  ASSERT_EQ(repository_->idle_readers(), 3u);
  rt::release_memory_when_quiet(runtime_);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (repository_->idle_readers() > 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(repository_->idle_readers(), 1u);

  auto asked = ask_share_writer_release(runtime->writer());
  ASSERT_TRUE(asked);
  auto answer = asked->blocking_recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(std::holds_alternative<ShareWriterDone>(*answer));
  share(*alice, {"c.mp3"});
  run(wait_share_commands_idle(alice));
  auto totals = run(read_share_totals(alice));
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->files, 3u);
  EXPECT_EQ(read_link_sync_totals(*repository_).value().files, 3u);
  begin_share_shutdown(*runtime);
  EXPECT_EQ(run(stop_share_writer(runtime)), std::nullopt);
  // Asked once the writer has stopped: its queue is closed.
  EXPECT_FALSE(ask_share_writer_release(runtime->writer()));
}

TEST_F(ShareWriterTaskTest, TheOwnerHearsOfTheLimitOnceItsNoticeWasQueued) {
  auto hooks = std::make_shared<RecordingHooks>();
  hooks->refuse_first = 1;  // the first notice finds the owner's queue full
  auto runtime = start(ShareRuntimeOptions{
      .limits = [] { return share_writer::ShareLimits{.per_user_cap = 1}; }, .hooks = hooks});
  ASSERT_TRUE(runtime);
  auto session = open(*runtime, 1);
  share(*session, {"keep.mp3", "x.mp3", "y.mp3"});
  run(wait_share_commands_idle(session));
  share(*session, {"z.mp3"});
  run(wait_share_commands_idle(session));
  std::lock_guard lock(hooks->mutex);
  EXPECT_EQ(hooks->notices, (std::vector<std::string>{"1 x.mp3", "1 y.mp3"}));
}

TEST_F(ShareWriterTaskTest, AFailedBatchMakesTheWriterUnhealthyForGood) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  auto session = open(*runtime, 1);
  {
    // Damage the database behind the writer's back: its next statement fails.
    auto other = db::open_connection(repository_->path(), kShareWriterOpenFlags);
    ASSERT_TRUE(other);
    ASSERT_TRUE(db::execute_batch(*other, "DROP TABLE shares"));
  }
  share(*session, {"a.mp3"});
  // The admission needs no shares row; the rows of the chunk fail.
  testing::internal::CaptureStderr();
  run(wait_share_commands_idle(session));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KORVANE_SHARE_SPOOL_WRITE_FAILED error_id=share-storage-transaction\n");
  ASSERT_EQ(runtime->writer().health->state(), ShareStorageFailure::Transaction);
  EXPECT_EQ(runtime->storage_state().borrow(), static_cast<std::uint8_t>(*runtime->writer().health->state()));

  auto later = spool_share_command(*session, AddOneShare{runtime_share("b.mp3")}, std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().stage, "submit-unhealthy");
  EXPECT_EQ(runtime->open_session("other", runtime_session(2), std::chrono::seconds(1)).error().kind,
            ShareErrorKind::WriterTaskFailed);
  auto ended = run(stop_share_writer(runtime));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, ShareErrorKind::Storage);
}

// The keyword index's segments as a reader sees them (one per written batch until merged).
std::int64_t keyword_index_segments(const ShareRepository& repository) {
  auto reader = open_share_reader(repository);
  if (!reader) return -1;
  auto count = db::query_single_row(reader->connection(), "SELECT count(DISTINCT segid) FROM share_keywords_idx", {},
                                    db::read_integer_column);
  return count ? *count : -1;
}

std::vector<std::string> searched_names(const ShareRepository& repository, std::string_view word,
                                        SearchKeywordIndex index) {
  std::vector<std::string> names;
  auto watermark = read_share_watermark(repository);
  if (!watermark) return {"(no watermark)"};
  const std::vector<protocol::SearchClause> terms{
      protocol::SearchClause{.kind = protocol::SearchClauseKind::FilenameContains, .text = std::string(word)}};
  auto page = search_shares(repository, "nobody", terms, 0, *watermark, 400, index);
  if (!page) return {"(" + page.error().display() + ")"};
  for (const auto& row : page->rows) names.push_back(row.filename);
  return names;
}

TEST_F(ShareWriterTaskTest, AnIdleWriterMergesTheKeywordIndexWithoutLosingOrReorderingACommand) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  auto session = open(*runtime, 1);
  // Eight batches, each waited for: eight segments unless the idle writer merges them.
  std::vector<std::string> expected;
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<std::string> names;
    for (int file = 0; file < 20; ++file) names.push_back(fmt::format("song {} {} alpha.mp3", batch, file));
    expected.insert(expected.end(), names.begin(), names.end());
    share(*session, std::move(names));
    run(wait_share_commands_idle(session));
  }
  // Commands sent while the writer merges apply in order: the removal after the add of a name
  // wins, the add after the removal of another name wins.
  ASSERT_TRUE(spool_share_command(*session, AddOneShare{runtime_share("late alpha.mp3")}, take_share_token(*session, true)));
  ASSERT_TRUE(spool_share_command(*session, RemoveOneShare{"late alpha.mp3"}, take_share_token(*session, true)));
  ASSERT_TRUE(spool_share_command(*session, RemoveOneShare{"song 0 0 alpha.mp3"}, take_share_token(*session, true)));
  ASSERT_TRUE(spool_share_command(*session, AddOneShare{runtime_share("song 0 0 alpha.mp3")}, take_share_token(*session, true)));
  run(wait_share_commands_idle(session));
  std::sort(expected.begin(), expected.end());

  // The writer goes on merging until no level holds several segments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::int64_t segments = keyword_index_segments(*repository_);
  while ((segments < 0 || segments >= 8) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    segments = keyword_index_segments(*repository_);
  }
  EXPECT_GE(segments, 1);
  EXPECT_LT(segments, 8);
  const auto narrowed = searched_names(*repository_, "alpha", SearchKeywordIndex::Use);
  EXPECT_EQ(narrowed, searched_names(*repository_, "alpha", SearchKeywordIndex::Skip));
  auto found = narrowed;
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(searched_names(*repository_, "late", SearchKeywordIndex::Use), std::vector<std::string>{});
  auto totals = run(read_share_totals(session));
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->files, 160u);
}

TEST_F(ShareWriterTaskTest, AWriterThatCannotOpenItsConnectionReportsItsStart) {
  repository_.emplace(open_repository());
  std::filesystem::remove(repository_->path());  // the writer never creates the file
  auto started = run(start_share_runtime(runtime_, *repository_, {}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ShareErrorKind::Storage);
  EXPECT_EQ(started.error().failure, ShareStorageFailure::Io);
}

TEST_F(ShareWriterTaskTest, AfterTheShutdownEverySubmitFindsTheQueueClosed) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  auto session = open(*runtime, 1);
  begin_share_shutdown(*runtime);
  // Refused at once, before the writer thread has reached the shutdown and closed its queue.
  auto late = runtime->open_session("late", runtime_session(2), std::chrono::seconds(10));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ShareErrorKind::WriterQueueClosed);
  EXPECT_EQ(run(stop_share_writer(runtime)), std::nullopt);
  EXPECT_EQ(submit_end_session(runtime->writer(), "owner", runtime_session(1)).error().kind,
            ShareErrorKind::WriterQueueClosed);
  auto totals = run(read_share_totals(session));
  ASSERT_FALSE(totals);
  EXPECT_EQ(totals.error().kind, ShareErrorKind::WriterQueueClosed);
  // A closing runtime does not clean sessions up one by one.
  auto ended = end_share_session(*session);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

}  // namespace
}  // namespace korvane::shares

#include "share_writer_fixture.hpp"

namespace korvane::share_writer::admission_test {

using namespace test_support;

struct SpoolStep {
  SessionHandle session;
  std::string owner;
  std::vector<SpoolItem> items;
};

struct AdmissionCase {
  std::string name;
  ShareLimits limits;
  std::vector<SpoolStep> before;  // spooled and written first
  SpoolStep chunk;                // the chunk whose admission is checked
  std::vector<RejectedShare> rejected;
  std::optional<CountRow> counts;  // the chunk session's count row afterwards
  std::int64_t visible_delta;  // of the admission
  std::map<std::string, ShareFlags> rows;  // the chunk session's share rows afterwards
};

class ShareAdmission : public ShareWriterTest {};

TEST_F(ShareAdmission, ChunksAndTheirOutcomes) {
  const auto a = session_of(1);
  const auto b = session_of(1, 2);
  const std::vector<AdmissionCase> cases = {
      {"adds, removals and a replacement", {}, {{a, "al", {add("x", 10), add("y", 20)}}},
       {a, "al", {add("x", 15), remove("y"), remove("never"), add("z", 5), add("z", 7)}}, {},
       CountRow{2, 22, 0, 0}, -1 + 1, {{"x", {true, false}}, {"z", {true, false}}}},
      {"add x, remove all, add x", {}, {{a, "al", {add("x", 10), add("y", 20)}}},
       {a, "al", {add("x", 10), remove_all(), add("x", 10)}}, {}, CountRow{1, 10, 0, 0}, -1,
       {{"x", {true, false}}}},
      {"an uncounted add changes no count", {}, {}, {a, "al", {add("blocked", 10, false), add("x", 3)}}, {},
       CountRow{1, 3, 0, 0}, 1, {{"blocked", {false, false}}, {"x", {true, false}}}},
      {"per-user cap 10 at 9, a name the sibling counts",
       {10, std::nullopt},
       {{a, "al", {add("f0"), add("f1"), add("f2"), add("f3"), add("f4"), add("f5"), add("f6"), add("f7"), add("f8")}}},
       {b, "al", {add("n1"), add("n2"), add("f0")}},
       {{ShareCap::PerUser, "n2"}},
       CountRow{2, 200, 1, 100}, 2,
       {{"n1", {true, false}}, {"f0", {true, true}}}},
      {"server total cap", {std::nullopt, 2}, {{a, "al", {add("x")}}}, {b, "bo", {add("p"), add("q"), add("x")}},
       {{ShareCap::ServerTotal, "q"}, {ShareCap::ServerTotal, "x"}}, CountRow{1, 100, 0, 0}, 1,
       {{"p", {true, false}}}},
      {"a chunk with no net change writes nothing but reports refusals", {std::nullopt, 0}, {},
       {a, "al", {add("x")}}, {{ShareCap::ServerTotal, "x"}}, std::nullopt, 0, {}},
      {"an uncounted add is refused at a cap too", {0, std::nullopt}, {}, {a, "al", {add("x", 1, false)}},
       {{ShareCap::PerUser, "x"}}, std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    committed_.clear();
    committed_total_ = 0;
    ASSERT_TRUE(db::execute_batch(connection(), "DELETE FROM shares; DELETE FROM share_sessions; DELETE FROM share_counts")
                    .has_value());
    limits_ = {};
    for (const auto& step : c.before) spool(step.session, step.owner, step.items);
    limits_ = c.limits;
    auto outcome = spool(c.chunk.session, c.chunk.owner, c.chunk.items);
    EXPECT_EQ(outcome.rejected, c.rejected);
    EXPECT_EQ(outcome.visible_delta, c.visible_delta);
    EXPECT_EQ(counts(c.chunk.session), c.counts);
    EXPECT_EQ(shares_of(c.chunk.session), c.rows);
    // The admission reports the session's visible count before the row writer marks duplicates.
    ASSERT_EQ(outcome.count_entries.size(), c.counts ? 1u : 0u);
    if (c.counts) {
      EXPECT_EQ(outcome.count_entries[0], (CountEntry{c.chunk.session, std::uint64_t(std::get<0>(*c.counts))}));
    }
  }
}

TEST_F(ShareAdmission, WithoutACapNoSessionRowIsMade) {
  auto chunk = chunk_of({add("x")});
  auto admitted = run(AdmitShares{session_of(1), "al", chunk});
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->files_delta, 1);
  EXPECT_EQ(session_key(session_of(1)), std::nullopt);
  EXPECT_EQ(counts(session_of(1)), (CountRow{1, 100, 0, 0}));
}

TEST_F(ShareAdmission, RefusedItemsAreSkippedByTheRowWriter) {
  limits_.per_user_cap = 1;
  auto chunk = chunk_of({add("x"), add("y")});
  ASSERT_TRUE(run(AdmitShares{session_of(1), "al", chunk}).has_value());
  EXPECT_FALSE(chunk->rejected(0));
  EXPECT_TRUE(chunk->rejected(1));
  auto rows = run(ApplyShares{session_of(1), "al", chunk, 0, 2});
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->count_entries.empty());
  EXPECT_EQ(shares_of(session_of(1)), (std::map<std::string, ShareFlags>{{"x", {true, false}}}));
}

TEST_F(ShareAdmission, Failures) {
  auto negative = run(AdmitShares{session_of(1), "al", chunk_of({add("x", -1)})});
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error(), ShareError::storage("convert-share-size", shares::ShareStorageFailure::Transaction));
  committed_[session_of(2)] = 1;
  ApplyInputs inputs;
  inputs.committed_counts = &committed_;
  SessionFileDeltas pending{{session_of(2), -2}};
  inputs.pending_deltas = &pending;
  auto merged = apply_share_command(connection(), AdmitShares{session_of(2), "bo", chunk_of({add("x")})}, inputs);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error(), ShareError::storage("apply-share-count-delta", shares::ShareStorageFailure::Commit));
  auto shutdown = run(Shutdown{});
  ASSERT_FALSE(shutdown.has_value());
  EXPECT_EQ(shutdown.error(), ShareError::storage("shutdown-in-batch", shares::ShareStorageFailure::Transaction));
}

}  // namespace korvane::share_writer::admission_test

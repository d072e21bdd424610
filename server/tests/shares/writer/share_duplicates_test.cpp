#include "share_writer_fixture.hpp"
#include "shares/writer/share_duplicates.hpp"

namespace korvane::share_writer::duplicates_test {

using namespace test_support;
using Failure = shares::ShareStorageFailure;

class ShareDuplicates : public ShareWriterTest {};

TEST_F(ShareDuplicates, AdjustingCounts) {
  CountAccumulator accumulator;
  ASSERT_TRUE(adjust_duplicate_count(connection(), session_of(1), 0, 0, accumulator).has_value());
  EXPECT_TRUE(accumulator.entries.empty());
  EXPECT_EQ(counts(session_of(1)), std::nullopt);
  // A positive delta without a row makes one: no files, so nothing visible.
  ASSERT_TRUE(adjust_duplicate_count(connection(), session_of(1), 1, 5, accumulator).has_value());
  EXPECT_EQ(counts(session_of(1)), (CountRow{0, 0, 1, 5}));
  EXPECT_EQ(accumulator.entries, (std::vector<CountEntry>{{session_of(1), 0}}));
  auto missing = adjust_duplicate_count(connection(), session_of(2), -1, 0, accumulator);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ShareError::storage("missing-duplicate-count", Failure::Transaction));
}

TEST_F(ShareDuplicates, MergingPendingCounts) {
  SessionFileCounts committed{{session_of(1), 2}};
  EXPECT_EQ(merge_pending_session_count(committed, session_of(1), -2), 0u);
  EXPECT_EQ(merge_pending_session_count(committed, session_of(2), 3), 3u);
  auto below = merge_pending_session_count(committed, session_of(1), -3);
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error(), ShareError::storage("apply-share-count-delta", Failure::Commit));
  committed[session_of(3)] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(merge_pending_session_count(committed, session_of(3), 1).has_value());
}

TEST_F(ShareDuplicates, AddingANameASiblingCounts) {
  spool(session_of(1), "al", {add("song", 100), add("quiet", 7, false)});
  ApplyOutcome rows;
  spool(session_of(2), "al", {add("song", 100), add("quiet", 7)}, &rows);
  EXPECT_EQ(shares_of(session_of(2)),
            (std::map<std::string, ShareFlags>{{"song", {true, true}}, {"quiet", {true, false}}}));
  EXPECT_EQ(counts(session_of(2)), (CountRow{2, 107, 1, 100}));
  EXPECT_EQ(rows.count_entries, (std::vector<CountEntry>{{session_of(2), 1}}));
  EXPECT_EQ(rows.visible_delta, -1);
}

TEST_F(ShareDuplicates, RemovingAPrimaryPromotesTheBestCopy) {
  const auto first = session_of(1), second = session_of(2), third = session_of(3);
  spool(first, "al", {add("song", 100)});
  spool(second, "al", {add("song", 100)});
  spool(third, "al", {add("song", 100)});
  ApplyOutcome rows;
  spool(first, "al", {remove("song")}, &rows);
  // The older session's copy is promoted, the other stays a duplicate.
  EXPECT_EQ(shares_of(second), (std::map<std::string, ShareFlags>{{"song", {true, false}}}));
  EXPECT_EQ(shares_of(third), (std::map<std::string, ShareFlags>{{"song", {true, true}}}));
  EXPECT_EQ(counts(second), (CountRow{1, 100, 0, 0}));
  EXPECT_EQ(rows.count_entries, (std::vector<CountEntry>{{second, 1}}));
  EXPECT_EQ(rows.visible_delta, 1);
  // The second session now holds the counted primary: removing the third's copy promotes nothing.
  spool(third, "al", {add("other", 1)});
  spool(third, "al", {remove("song")}, &rows);
  EXPECT_EQ(shares_of(second), (std::map<std::string, ShareFlags>{{"song", {true, false}}}));
  EXPECT_EQ(counts(third), (CountRow{1, 1, 0, 0}));
}

TEST_F(ShareDuplicates, ReplacingKeepsTheRowAndClearsItsRoot) {
  spool(session_of(1), "al", {add("song", 100)});
  spool(session_of(2), "al", {add("song", 100)});
  auto root = std::make_shared<RootReplySlot>();
  ContentRoot value{};
  value[0] = 9;
  ASSERT_TRUE(run(AttachRoots{session_of(2), {{"song", 100, value}}, root}).has_value());
  auto sequence_before = db::query_single_row(connection(), "SELECT MAX(created_sequence) FROM shares", {},
                                              db::read_integer_column);
  ApplyOutcome rows;
  spool(session_of(2), "al", {AddShare{"song", 300, OtherMedia{4}, false}}, &rows);
  auto row = db::query_single_row(
      connection(),
      "SELECT created_sequence, size, media_class, bitrate IS NULL, root IS NULL, duplicate FROM shares WHERE "
      "created_sequence=(SELECT MAX(created_sequence) FROM shares)",
      {}, [](const db::Row& r) -> std::expected<std::vector<std::int64_t>, db::SqliteError> {
        return std::vector<std::int64_t>{*r.integer(0), *r.integer(1), *r.integer(2), *r.integer(3), *r.integer(4),
                                         *r.integer(5)};
      });
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (std::vector<std::int64_t>{*sequence_before, 300, 5, 1, 1, 1}));
  // No longer counted: its duplicate count goes, and the session shows nothing.
  EXPECT_EQ(counts(session_of(2)), (CountRow{0, 0, 0, 0}));
}

TEST_F(ShareDuplicates, RowWriterEdgeCases) {
  spool(session_of(1), "al", {add("x")});
  ApplyOutcome rows;
  spool(session_of(1), "al", {remove("missing")}, &rows);
  EXPECT_TRUE(rows.count_entries.empty());
  auto nothing = run(ApplyShares{session_of(9), "zz", chunk_of({remove("x")}), 0, 1});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(shares_of(session_of(1)).size(), 1u);
  auto empty = run(ApplyShares{session_of(1), "al", chunk_of({add("y")}), 1, 1});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->count_entries.empty());
  EXPECT_EQ(shares_of(session_of(1)).size(), 1u);
  // RemoveAllShares drops the session row; a later add makes a new one.
  auto key_before = session_key(session_of(1));
  spool(session_of(2), "al", {add("other")});
  spool(session_of(1), "al", {remove_all(), add("y")});
  ASSERT_TRUE(session_key(session_of(1)).has_value());
  EXPECT_NE(session_key(session_of(1)), key_before);
  EXPECT_EQ(shares_of(session_of(1)), (std::map<std::string, ShareFlags>{{"y", {true, false}}}));
}

TEST_F(ShareDuplicates, EqualHashesOfOtherNamesAreNeverConfused) {
  spool(session_of(1), "al", {add("a", 1)});
  // A row named b that carries the hash of a.
  ASSERT_TRUE(db::execute_batch(connection(), "UPDATE shares SET filename='b'").has_value());
  spool(session_of(1), "al", {add("a", 2)});
  EXPECT_EQ(shares_of(session_of(1)),
            (std::map<std::string, ShareFlags>{{"a", {true, false}}, {"b", {true, false}}}));
  spool(session_of(1), "al", {remove("a")});
  EXPECT_EQ(shares_of(session_of(1)), (std::map<std::string, ShareFlags>{{"b", {true, false}}}));
}

TEST_F(ShareDuplicates, EndingSessions) {
  // Never shared: only the removal entry.
  auto never = run(EndSession{session_of(5), "al"});
  ASSERT_TRUE(never.has_value());
  EXPECT_EQ(never->count_entries, (std::vector<CountEntry>{{session_of(5), std::nullopt}}));
  EXPECT_EQ(never->owner_key, std::nullopt);
  EXPECT_EQ(never->files_delta, 0);
  EXPECT_EQ(never->visible_delta, 0);

  // Admitted but not written: the count row alone.
  ASSERT_TRUE(run(AdmitShares{session_of(6), "bo", chunk_of({add("a"), add("b")})}).has_value());
  auto admitted = run(EndSession{session_of(6), "bo"});
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->owner_key, "bo");
  EXPECT_EQ(admitted->files_delta, -2);
  EXPECT_EQ(admitted->visible_delta, -2);
  EXPECT_EQ(counts(session_of(6)), std::nullopt);

  // Two sessions share a.mp3; the counted copy's session ends.
  spool(session_of(1), "al", {add("a.mp3"), add("own")});
  spool(session_of(2), "al", {add("a.mp3")});
  auto ended = run(EndSession{session_of(1), "al"});
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->count_entries,
            (std::vector<CountEntry>{{session_of(2), 1}, {session_of(1), std::nullopt}}));
  EXPECT_EQ(ended->files_delta, -2);
  EXPECT_EQ(ended->visible_delta, 1 - 2);
  EXPECT_EQ(ended->owner_key, "al");
  EXPECT_EQ(shares_of(session_of(2)), (std::map<std::string, ShareFlags>{{"a.mp3", {true, false}}}));
  EXPECT_EQ(session_key(session_of(1)), std::nullopt);
  EXPECT_TRUE(shares_of(session_of(1)).empty());
  EXPECT_EQ(counts(session_of(1)), std::nullopt);

  // A duplicate holder ends: its own duplicate counts go first, nothing is promoted.
  spool(session_of(3), "al", {add("a.mp3")});
  auto duplicate_end = run(EndSession{session_of(3), "al"});
  ASSERT_TRUE(duplicate_end.has_value());
  EXPECT_EQ(duplicate_end->count_entries,
            (std::vector<CountEntry>{{session_of(3), 1}, {session_of(3), std::nullopt}}));
  EXPECT_EQ(duplicate_end->visible_delta, 1 - 1);
}

}  // namespace korvane::share_writer::duplicates_test

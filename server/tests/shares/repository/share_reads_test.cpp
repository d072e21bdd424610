#include <gtest/gtest.h>

#include <set>

#include <sqlite3.h>

#include "storage/db/statement.hpp"
#include "share_test_support.hpp"
#include "shares/repository/share_reads.hpp"

namespace korvane::shares::reads_test {

using test_support::ShareScratchDir;
using Failure = ShareStorageFailure;

SessionHandle handle_of(std::uint8_t id, std::uint64_t generation) {
  SessionHandle handle;
  handle.id.bytes[0] = id;
  handle.id.bytes[15] = static_cast<std::uint8_t>(id + 1);
  handle.generation = generation;
  return handle;
}

// A share database with rows written straight through a writer connection.
class ShareReadsTest : public ::testing::Test {
 protected:
  ShareReadsTest() : repository_(*open_share_repository(dir_.database(), share_schema_statements())) {
    writer_ = std::make_unique<ShareConnection>(*open_share_writer(repository_));
  }

  std::int64_t add_session(const SessionHandle& handle, std::string_view owner) {
    auto instance = encode_session_instance(handle.id);
    auto generation = encode_session_generation(handle.generation);
    auto owner_bytes = std::span(reinterpret_cast<const std::uint8_t*>(owner.data()), owner.size());
    auto key = db::query_single_row(
        writer_->connection(),
        "INSERT INTO share_sessions (session_instance, session_generation, owner_key) VALUES (?1, ?2, ?3) "
        "RETURNING session_key",
        {db::BlobView{instance}, db::BlobView{generation}, db::BlobView{owner_bytes}}, db::read_integer_column);
    EXPECT_TRUE(key.has_value());
    return key.value_or(0);
  }

  void add_share(std::int64_t session_key, std::string_view name, std::int64_t size, int counted = 1,
                 int duplicate = 0) {
    auto done = db::execute_statement(
        writer_->connection(),
        "INSERT INTO shares (session_key, filename_hash, filename, size, media_class, counted, duplicate) VALUES "
        "(?1, ?2, ?3, ?4, 0, ?5, ?6)",
        {session_key, share_filename_hash(name), name, size, counted, duplicate});
    EXPECT_TRUE(done.has_value());
  }

  void add_counts(const SessionHandle& handle, std::int64_t files, std::int64_t bytes, std::int64_t duplicate_files = 0,
                  std::int64_t duplicate_bytes = 0) {
    auto instance = encode_session_instance(handle.id);
    auto generation = encode_session_generation(handle.generation);
    auto done = db::execute_statement(
        writer_->connection(),
        "INSERT INTO share_counts (session_instance, session_generation, files, bytes, updated_at_ms, "
        "duplicate_files, duplicate_bytes) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
        {db::BlobView{instance}, db::BlobView{generation}, files, bytes, duplicate_files, duplicate_bytes});
    EXPECT_TRUE(done.has_value());
  }

  ShareScratchDir dir_;
  ShareRepository repository_;
  std::unique_ptr<ShareConnection> writer_;
};

TEST_F(ShareReadsTest, EmptyDatabaseAnswersZeros) {
  EXPECT_EQ(read_link_sync_totals(repository_), (ShareTotals{0, 0}));
  EXPECT_EQ(read_share_watermark(repository_), 0u);
  EXPECT_EQ(read_blocked_counts(repository_)->size(), 0u);
  EXPECT_EQ(read_generation_totals(repository_, handle_of(1, 1)), (ShareTotals{0, 0}));
  EXPECT_EQ(lookup_share_size(repository_, handle_of(1, 1), "a.mp3").value(), std::nullopt);
}

TEST_F(ShareReadsTest, VisibleCountsNeverGoNegative) {
  add_counts(handle_of(1, 1), 5, 500, 2, 200);
  add_counts(handle_of(2, 1), 1, 100, 3, 300);  // more duplicates than files: 0 visible
  EXPECT_EQ(read_link_sync_totals(repository_), (ShareTotals{3, 300}));
  EXPECT_EQ(read_generation_totals(repository_, handle_of(2, 1)), (ShareTotals{0, 0}));
  auto counts = read_generation_counts(repository_, {handle_of(1, 1), handle_of(2, 1), handle_of(3, 1)});
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::map<SessionHandle, std::uint64_t>{{handle_of(1, 1), 3}, {handle_of(2, 1), 0}}));
}

TEST_F(ShareReadsTest, GenerationCountsAcrossChunks) {
  std::vector<SessionHandle> handles;
  for (std::uint64_t generation = 0; generation < kGenerationCountChunk + 1; ++generation) {
    handles.push_back(handle_of(7, generation));
  }
  add_counts(handles.front(), 4, 40);
  add_counts(handles.back(), 9, 90);
  handles.push_back(handles.back());  // a handle given twice gets one entry
  auto counts = read_generation_counts(repository_, handles);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::map<SessionHandle, std::uint64_t>{{handles.front(), 4}, {handles.back(), 9}}));
}

// Reads of a few sessions share one kept statement: each read must see its own handles and the
// counts as they are at that read, never the bindings or rows of the one before.
TEST_F(ShareReadsTest, RepeatedGenerationCountReadsSeeTheirOwnHandlesAndTheCurrentCounts) {
  add_counts(handle_of(1, 1), 3, 30);
  add_counts(handle_of(2, 1), 5, 50);
  using Counts = std::map<SessionHandle, std::uint64_t>;
  struct Read {
    std::vector<SessionHandle> handles;
    Counts expected;
    std::string change;  // run on the writer after the read
  };
  const std::vector<Read> reads = {
      {{handle_of(1, 1)}, {{handle_of(1, 1), 3}}, ""},
      {{handle_of(2, 1)}, {{handle_of(2, 1), 5}}, "UPDATE share_counts SET files = 7"},
      {{handle_of(1, 1)}, {{handle_of(1, 1), 7}}, ""},
      {{handle_of(3, 1)}, {}, ""},
      {{handle_of(2, 1), handle_of(1, 1)}, {{handle_of(1, 1), 7}, {handle_of(2, 1), 7}}, "DELETE FROM share_counts"},
      {{handle_of(1, 1)}, {}, ""},
  };
  for (std::size_t n = 0; n < reads.size(); ++n) {
    auto counts = read_generation_counts(repository_, reads[n].handles);
    ASSERT_TRUE(counts.has_value()) << n;
    EXPECT_EQ(*counts, reads[n].expected) << n;
    if (!reads[n].change.empty()) {
      ASSERT_TRUE(db::execute_statement(writer_->connection(), reads[n].change).has_value()) << n;
    }
  }
}

TEST_F(ShareReadsTest, FileLookupsArePerSessionAndHoldersPerOwner) {
  auto a = add_session(handle_of(1, 1), "alice");
  auto b = add_session(handle_of(1, 2), "alice");
  auto c = add_session(handle_of(3, 1), "carol");
  add_share(a, "song.mp3", 1234);
  add_share(b, "song.mp3", 1234, 1, 1);   // a duplicate copy
  add_share(b, "blocked.mp3", 10, 0);     // blocked
  add_share(c, "song.mp3", 99);
  add_share(c, "blocked.mp3", 10, 0);
  EXPECT_EQ(lookup_share_size(repository_, handle_of(1, 1), "song.mp3").value(), 1234u);
  EXPECT_EQ(lookup_share_size(repository_, handle_of(1, 1), "blocked.mp3").value(), std::nullopt);
  EXPECT_EQ(read_share_watermark(repository_), 5u);
  auto holders = read_share_holders(repository_, "alice", "song.mp3");
  ASSERT_TRUE(holders.has_value());
  EXPECT_EQ(std::set<SessionHandle>(holders->begin(), holders->end()),
            (std::set<SessionHandle>{handle_of(1, 1), handle_of(1, 2)}));
  EXPECT_EQ(read_share_holders(repository_, "alice", "blocked.mp3"), std::vector<SessionHandle>{handle_of(1, 2)});
  auto blocked = read_blocked_counts(repository_);
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(*blocked, (std::map<SessionId, std::uint64_t>{{handle_of(1, 2).id, 1}, {handle_of(3, 1).id, 1}}));
}

TEST_F(ShareReadsTest, ABadStoredValueRefusesLaterReads) {
  auto done = db::execute_statement(
      writer_->connection(),
      "INSERT INTO share_sessions (session_instance, session_generation, owner_key) VALUES (x'0102', zeroblob(8), 'o')");
  ASSERT_TRUE(done.has_value());
  add_share(1, "x.mp3", 1, 0);
  auto blocked = read_blocked_counts(repository_);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), ShareError::storage("blocked-counts-instance", Failure::Transaction));
  auto later = read_share_watermark(repository_);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), ShareError::storage("ensure-share-storage-healthy", Failure::Transaction));
  // An empty list needs no connection.
  EXPECT_TRUE(read_generation_counts(repository_, {}).has_value());

  auto provider = share_counts_provider(repository_);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(provider->read_share_counts({handle_of(1, 1)}).has_value());
  EXPECT_FALSE(provider->read_share_holders("o", "x.mp3").has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_SHARE_COUNT_DEGRADED read-share-counts error_id=share-storage-transaction\n"
            "KORVANE_SHARE_HOLDERS_DEGRADED read-share-holders error_id=share-storage-transaction\n");
}

TEST_F(ShareReadsTest, TableChecksRefuseMalformedRows) {
  auto key = add_session(handle_of(1, 1), "o");
  const std::string refused[] = {
      "INSERT INTO shares (session_key, filename_hash, filename, size, media_class) VALUES (" +
          std::to_string(key + 1) + ", 0, 'no session', 1, 0)",
      "INSERT INTO shares (session_key, filename_hash, filename, size, media_class) VALUES (" + std::to_string(key) +
          ", 0, 'negative', -1, 0)",
      "INSERT INTO shares (session_key, filename_hash, filename, size, media_class, root) VALUES (" +
          std::to_string(key) + ", 0, 'short root', 1, 0, zeroblob(31))",
      "INSERT INTO share_sessions (session_instance, session_generation, owner_key) VALUES (zeroblob(16), "
      "zeroblob(7), 'o')",
  };
  for (const auto& sql : refused) {
    auto done = db::execute_statement(writer_->connection(), sql);
    ASSERT_FALSE(done.has_value()) << sql;
    EXPECT_EQ(done.error().primary_code, SQLITE_CONSTRAINT) << sql;
  }
}

TEST(ShareValues, SessionEncodingsRoundTrip) {
  auto handle = handle_of(0x11, 0x0102030405060708);
  auto instance = encode_session_instance(handle.id);
  EXPECT_EQ(instance[0], handle.id.bytes[7]);  // each word little-endian
  EXPECT_EQ(instance[8], handle.id.bytes[15]);
  EXPECT_EQ(decode_session_instance(instance), handle.id);
  auto generation = encode_session_generation(handle.generation);
  EXPECT_EQ(generation[0], 0x01);
  EXPECT_EQ(decode_session_generation(generation), handle.generation);
  EXPECT_FALSE(decode_session_instance(std::span(instance).first(15)).has_value());
  EXPECT_FALSE(decode_session_generation(std::span(generation).first(7)).has_value());
}

}  // namespace korvane::shares::reads_test

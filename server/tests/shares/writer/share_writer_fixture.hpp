#pragma once
// A fresh share database with the writer connection, and short forms of the writer's commands:
// each command runs in a transaction of its own, as one batch.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "storage/db/statement.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/writer/apply_share_command.hpp"

namespace korvane::share_writer::test_support {

inline SessionHandle session_of(std::uint8_t id, std::uint64_t generation = 1) {
  SessionHandle handle;
  handle.id.bytes[3] = id;
  handle.generation = generation;
  return handle;
}

inline SpoolItem add(std::string name, std::int64_t size = 100, bool counted = true) {
  return AddShare{std::move(name), size, Mp3Media{128, 44100, 200}, counted};
}
inline SpoolItem remove(std::string name) { return RemoveShare{std::move(name)}; }
inline SpoolItem remove_all() { return RemoveAllShares{}; }

// One session's count row: files, bytes, duplicate_files, duplicate_bytes.
using CountRow = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
// One share row: counted, duplicate.
using ShareFlags = std::pair<bool, bool>;

class ShareWriterTest : public ::testing::Test {
 protected:
  ShareWriterTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-writer-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) dir_ = made;
    auto repository = shares::open_share_repository(dir_ / "shares.sqlite", shares::share_schema_statements());
    EXPECT_TRUE(repository.has_value());
    repository_.emplace(*repository);
    auto writer = shares::open_share_writer(*repository_);
    EXPECT_TRUE(writer.has_value());
    writer_.emplace(std::move(*writer));
  }
  ~ShareWriterTest() override {
    writer_.reset();
    repository_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  db::Connection& connection() { return writer_->connection(); }

  // Marks the repository's write sequence around the write, as the writer does.
  WriterResult<ApplyOutcome> run(const ShareWriterCommand& command) {
    repository_->mark_write_begun();
    struct Ended {
      const shares::ShareRepository& repository;
      ~Ended() { repository.mark_write_ended(); }
    } ended{*repository_};
    EXPECT_TRUE(db::execute_batch(connection(), "BEGIN IMMEDIATE").has_value());
    ApplyInputs inputs;
    inputs.limits = limits_;
    inputs.committed_counts = &committed_;
    inputs.committed_total = committed_total_;
    inputs.name_filter = &repository_->name_filter();
    auto outcome = apply_share_command(connection(), command, inputs);
    EXPECT_TRUE(db::execute_batch(connection(), outcome ? "COMMIT" : "ROLLBACK").has_value());
    if (outcome && outcome->session && outcome->files_delta != 0) {
      auto merged = shares::saturating_offset(committed_[*outcome->session], outcome->files_delta);
      committed_[*outcome->session] = merged;
      committed_total_ = shares::saturating_offset(committed_total_, outcome->files_delta);
    }
    return outcome;
  }

  std::shared_ptr<const SpoolChunk> chunk_of(std::vector<SpoolItem> items) {
    return std::make_shared<const SpoolChunk>(std::move(items));
  }

  // AdmitShares, then ApplyShares over the whole chunk; the admission's outcome.
  ApplyOutcome spool(const SessionHandle& session, const std::string& owner, std::vector<SpoolItem> items,
                     ApplyOutcome* rows = nullptr) {
    auto chunk = chunk_of(std::move(items));
    auto admitted = run(AdmitShares{session, owner, chunk});
    EXPECT_TRUE(admitted.has_value()) << (admitted ? "" : admitted.error().display());
    auto applied = run(ApplyShares{session, owner, chunk, 0, chunk->items().size()});
    EXPECT_TRUE(applied.has_value()) << (applied ? "" : applied.error().display());
    if (rows && applied) *rows = *applied;
    return admitted.value_or(ApplyOutcome{});
  }

  std::optional<CountRow> counts(const SessionHandle& session) {
    shares::EncodedSessionHandle encoded(session);
    auto row = db::query_single_row(
        connection(),
        "SELECT files, bytes, duplicate_files, duplicate_bytes FROM share_counts WHERE session_instance=?1 AND "
        "session_generation=?2",
        {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}},
        [](const db::Row& r) -> std::expected<CountRow, db::SqliteError> {
          return CountRow{*r.integer(0), *r.integer(1), *r.integer(2), *r.integer(3)};
        });
    if (!row) return std::nullopt;
    return *row;
  }

  // The session's shares by name.
  std::map<std::string, ShareFlags> shares_of(const SessionHandle& session) {
    shares::EncodedSessionHandle encoded(session);
    auto rows = db::query_rows(
        connection(),
        "SELECT s.filename, s.counted, s.duplicate FROM shares AS s JOIN share_sessions AS ss ON "
        "ss.session_key=s.session_key WHERE ss.session_instance=?1 AND ss.session_generation=?2",
        {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}},
        [](const db::Row& r) -> std::expected<std::pair<std::string, ShareFlags>, db::SqliteError> {
          return std::pair(*r.text(0), ShareFlags{*r.integer(1) != 0, *r.integer(2) != 0});
        });
    EXPECT_TRUE(rows.has_value());
    return {rows->begin(), rows->end()};
  }

  std::optional<std::int64_t> session_key(const SessionHandle& session) {
    return *select_share_session_key(connection(), session);
  }

  std::filesystem::path dir_;
  std::optional<shares::ShareRepository> repository_;
  std::optional<shares::ShareConnection> writer_;
  ShareLimits limits_;
  SessionFileCounts committed_;
  std::uint64_t committed_total_ = 0;
};

}  // namespace korvane::share_writer::test_support

#include "shares/repository/share_rows.hpp"
#include "shares/writer/share_duplicates.hpp"

#include <limits>
#include <map>

namespace korvane::share_writer {
namespace {

using shares::saturating_add;
using shares::saturating_mul;

// The duplicate count update and the visible count after and before it, read right after. A new
// row has no files, so its visible count is 0 after and before.
constexpr std::string_view kAdjustDuplicatesSql =
    "UPDATE share_counts SET duplicate_files=duplicate_files+?3, duplicate_bytes=duplicate_bytes+?4 WHERE "
    "session_instance=?1 AND session_generation=?2";
constexpr std::string_view kReadDuplicatesSql =
    "SELECT MAX(files-duplicate_files, 0), MAX(files-(duplicate_files-?3), 0) FROM share_counts WHERE "
    "session_instance=?1 AND session_generation=?2";
constexpr std::string_view kInsertDuplicatesSql =
    "INSERT INTO share_counts (session_instance, session_generation, files, bytes, updated_at_ms, duplicate_files, "
    "duplicate_bytes) VALUES (?1, ?2, 0, 0, ?5, ?3, ?4)";
constexpr std::string_view kPromotedSessionSql =
    "SELECT session_instance, session_generation FROM share_sessions WHERE session_key=?1";
constexpr std::string_view kPromoteOneSql =
    "UPDATE shares SET duplicate=0 WHERE created_sequence=(SELECT s.created_sequence FROM share_sessions AS ss JOIN "
    "shares AS s ON s.session_key=ss.session_key WHERE ss.owner_key=?1 AND ss.session_key<>?2 AND s.filename_hash=?3 "
    "AND s.filename=?4 AND s.duplicate=1 AND NOT EXISTS(SELECT 1 FROM share_sessions AS vss JOIN shares AS v ON "
    "v.session_key=vss.session_key WHERE vss.owner_key=?1 AND vss.session_key<>?2 AND v.filename_hash=?3 AND "
    "v.filename=?4 AND v.duplicate=0 AND v.counted=1) ORDER BY s.counted DESC, ss.session_key, s.created_sequence "
    "LIMIT 1) RETURNING session_key, counted, size";
constexpr std::string_view kPromoteAllSql =
    "UPDATE shares SET duplicate=0 WHERE created_sequence IN (SELECT (SELECT o.created_sequence FROM share_sessions "
    "AS oss JOIN shares AS o ON o.session_key=oss.session_key WHERE oss.owner_key=?2 AND oss.session_key<>?1 AND "
    "o.filename_hash=s.filename_hash AND o.filename=s.filename AND o.duplicate=1 ORDER BY o.counted DESC, "
    "oss.session_key, o.created_sequence LIMIT 1) FROM shares AS s WHERE s.session_key=?1 AND s.duplicate=0 AND NOT "
    "EXISTS(SELECT 1 FROM share_sessions AS vss JOIN shares AS v ON v.session_key=vss.session_key WHERE "
    "vss.owner_key=?2 AND vss.session_key<>?1 AND v.filename_hash=s.filename_hash AND v.filename=s.filename AND "
    "v.duplicate=0 AND v.counted=1)) RETURNING session_key, counted, size";
constexpr std::string_view kCountedPrimarySql =
    "SELECT EXISTS(SELECT 1 FROM share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE "
    "ss.owner_key=?1 AND ss.session_key<>?2 AND s.filename_hash=?3 AND s.filename=?4 AND s.duplicate=0 AND "
    "s.counted=1)";

[[nodiscard]] std::expected<PromotedShare, db::SqliteError> read_promoted_share(const db::Row& row) {
  auto key = row.integer(0);
  if (!key) return std::unexpected(key.error());
  auto counted = row.integer(1);
  if (!counted) return std::unexpected(counted.error());
  auto size = row.integer(2);
  if (!size) return std::unexpected(size.error());
  return PromotedShare{*key, *counted != 0, *size};
}

}  // namespace

WriterResult<void> adjust_duplicate_count(db::Connection& connection, const SessionHandle& session,
                                          std::int64_t files, std::int64_t bytes, CountAccumulator& accumulator) {
  if (files == 0 && bytes == 0) return {};
  EncodedSessionHandle encoded(session);
  auto updated = update_share_counts_row(connection, kAdjustDuplicatesSql, kReadDuplicatesSql,
                                         {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}, files, bytes},
                                         3, "adjust-duplicate-count");
  if (!updated) return std::unexpected(updated.error());
  shares::ShareIntegerPair visible{0, 0};
  if (*updated) {
    visible = **updated;
  } else {
    if (files < 0 || bytes < 0) return std::unexpected(writer_value_error("missing-duplicate-count"));
    auto inserted = db::execute_statement(connection, kInsertDuplicatesSql,
                                          {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}, files,
                                           bytes, shares::share_now_millis()});
    if (!inserted) return std::unexpected(writer_step_error(inserted.error(), "insert-duplicate-count"));
  }
  if (visible.first < 0 || visible.second < 0) return std::unexpected(writer_value_error("negative-duplicate-count"));
  std::int64_t delta = 0;
  if (__builtin_add_overflow(accumulator.visible_delta, visible.first - visible.second, &delta)) {
    return std::unexpected(writer_value_error("sum-duplicate-delta"));
  }
  accumulator.visible_delta = delta;
  accumulator.entries.push_back(CountEntry{session, static_cast<std::uint64_t>(visible.first)});
  return {};
}

WriterResult<void> release_promoted_duplicates(db::Connection& connection, const std::vector<PromotedShare>& promoted,
                                               CountAccumulator& accumulator) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> groups;
  for (const auto& row : promoted) {
    auto& [files, bytes] = groups[row.session_key];
    std::int64_t counted = row.counted ? 1 : 0;
    files = saturating_add(files, counted);
    bytes = saturating_add(bytes, saturating_mul(counted, row.size));
  }
  for (const auto& [session_key, totals] : groups) {
    auto stored = db::query_single_row(connection, kPromotedSessionSql, {session_key}, [](const db::Row& row) {
      auto instance = row.blob(0);
      if (!instance) return std::expected<std::pair<db::Blob, db::Blob>, db::SqliteError>(std::unexpected(instance.error()));
      auto generation = row.blob(1);
      if (!generation) return std::expected<std::pair<db::Blob, db::Blob>, db::SqliteError>(std::unexpected(generation.error()));
      return std::expected<std::pair<db::Blob, db::Blob>, db::SqliteError>(std::pair(*instance, *generation));
    });
    if (!stored) return std::unexpected(writer_step_error(stored.error(), "promoted-session"));
    auto id = shares::decode_session_instance(stored->first);
    if (!id) return std::unexpected(writer_value_error("promoted-session-id"));
    auto generation = shares::decode_session_generation(stored->second);
    if (!generation) return std::unexpected(writer_value_error("promoted-session-generation"));
    auto adjusted = adjust_duplicate_count(connection, SessionHandle{*id, *generation},
                                           -totals.first, saturating_mul(-1, totals.second), accumulator);
    if (!adjusted) return adjusted;
  }
  return {};
}

WriterResult<std::optional<PromotedShare>> promote_one_duplicate(db::Connection& connection,
                                                                std::string_view owner_key, std::int64_t session_key,
                                                                std::string_view name) {
  return query_optional_row(connection, kPromoteOneSql,
                            {owner_blob(owner_key), session_key, shares::share_filename_hash(name), name},
                            read_promoted_share, "promote-one");
}

WriterResult<std::vector<PromotedShare>> promote_all_duplicates(db::Connection& connection, std::int64_t session_key,
                                                               std::string_view owner_key) {
  auto rows = db::query_rows(connection, kPromoteAllSql, {session_key, owner_blob(owner_key)}, read_promoted_share);
  if (!rows) return std::unexpected(writer_step_error(rows.error(), "promote-all"));
  return std::move(*rows);
}

WriterResult<bool> has_counted_primary(db::Connection& connection, std::string_view owner_key,
                                       std::int64_t session_key, std::string_view name) {
  auto exists = db::query_single_row(connection, kCountedPrimarySql,
                                     {owner_blob(owner_key), session_key, shares::share_filename_hash(name), name},
                                     db::read_boolean_column);
  if (!exists) return std::unexpected(writer_step_error(exists.error(), "probe-sibling"));
  return *exists;
}

WriterResult<std::uint64_t> merge_pending_session_count(const SessionFileCounts& committed,
                                                        const SessionHandle& session, std::int64_t pending_delta) {
  auto found = committed.find(session);
  std::uint64_t count = found == committed.end() ? 0 : found->second;
  auto failure = ShareError::storage("apply-share-count-delta", shares::ShareStorageFailure::Commit);
  if (pending_delta >= 0) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(count, static_cast<std::uint64_t>(pending_delta), &sum)) return std::unexpected(failure);
    return sum;
  }
  auto magnitude = static_cast<std::uint64_t>(-(pending_delta + 1)) + 1;
  if (magnitude > count) return std::unexpected(failure);
  return count - magnitude;
}

}  // namespace korvane::share_writer

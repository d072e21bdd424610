#include "shares/repository/share_rows.hpp"
#include "shares/repository/share_reads.hpp"

#include <array>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/db/statement.hpp"

namespace korvane::shares {
namespace {

using ReadFailure = ShareStorageFailure;

constexpr std::string_view kLinkSyncTotalsSql =
    "SELECT COALESCE(SUM(MAX(files-duplicate_files, 0)), 0), COALESCE(SUM(MAX(bytes-duplicate_bytes, 0)), 0) "
    "FROM share_counts";
constexpr std::string_view kWatermarkSql = "SELECT COALESCE(MAX(created_sequence), 0) FROM shares";
constexpr std::string_view kLookupSizeSql =
    "SELECT s.size FROM share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE "
    "ss.session_instance=?1 AND ss.session_generation=?2 AND s.filename_hash=?3 AND s.filename=?4";
constexpr std::string_view kGenerationTotalsSql =
    "SELECT COALESCE(SUM(MAX(files-duplicate_files, 0)), 0), COALESCE(SUM(MAX(bytes-duplicate_bytes, 0)), 0) "
    "FROM share_counts WHERE session_instance=?1 AND session_generation=?2";
constexpr std::string_view kBlockedCountsSql =
    "SELECT ss.session_instance, COUNT(*) FROM shares AS s JOIN share_sessions AS ss ON "
    "ss.session_key=s.session_key WHERE s.counted = 0 GROUP BY ss.session_instance";
constexpr std::string_view kShareHoldersSql =
    "SELECT ss.session_instance, ss.session_generation FROM share_sessions AS ss JOIN shares AS s ON "
    "s.session_key=ss.session_key WHERE ss.owner_key=?1 AND s.filename_hash=?2 AND s.filename=?3";

// Steps every row of a prepared statement, handing each to the reader; the reader's error
// string names the stage of a bad value.
template <class Reader>
[[nodiscard]] std::expected<void, ShareError> step_share_rows(db::Connection& connection, sqlite3_stmt* stmt,
                                                             ShareStorageHealth& health, std::string_view stage,
                                                             Reader&& reader) {
  for (;;) {
    auto has_row = db::detail::step(connection, stmt);
    if (!has_row) return std::unexpected(share_storage_error(has_row.error(), health, ReadFailure::Transaction, stage));
    if (!*has_row) return {};
    if (auto read = reader(db::Row(stmt)); !read) return read;
  }
}

// Chunks of up to this many sessions (nearly every read: one user's terminals, asked at each of
// the user's logins) keep their statement on the reader's connection, so a login prepares none; a
// larger chunk's long text, seldom asked again, is prepared for its read alone and pushes none of
// the connection's kept statements out.
constexpr std::size_t kKeptGenerationCountHandles = 8;

std::expected<db::StatementUse, db::SqliteError> generation_count_statement(db::Connection& connection,
                                                                            const std::string& sql,
                                                                            std::size_t handles) {
  if (handles <= kKeptGenerationCountHandles) return connection.statement(sql);
  auto own = db::prepare_single_statement(connection, sql);
  if (!own) return std::unexpected(std::move(own.error()));
  return db::StatementUse(nullptr, std::move(*own));
}

}  // namespace

std::expected<ShareTotals, ShareError> read_link_sync_totals(const ShareRepository& repository) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto totals = db::query_single_row(reader->connection(), kLinkSyncTotalsSql, {}, read_share_integer_pair);
  if (!totals) return std::unexpected(share_storage_error(totals.error(), health, ReadFailure::Transaction, "link-sync-totals"));
  if (totals->first < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "link-sync-files"));
  if (totals->second < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "link-sync-bytes"));
  return ShareTotals{static_cast<std::uint64_t>(totals->first), static_cast<std::uint64_t>(totals->second)};
}

std::expected<std::uint64_t, ShareError> read_share_watermark(const ShareRepository& repository) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto value = db::query_single_row(reader->connection(), kWatermarkSql, {}, db::read_integer_column);
  if (!value) return std::unexpected(share_storage_error(value.error(), health, ReadFailure::Transaction, "read-share-watermark"));
  if (*value < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "convert-share-watermark"));
  return static_cast<std::uint64_t>(*value);
}

std::expected<std::optional<std::uint64_t>, ShareError> lookup_share_size(const ShareRepository& repository,
                                                                         const SessionHandle& handle,
                                                                         std::string_view file_name) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  EncodedSessionHandle encoded(handle);
  auto size = db::query_single_row(reader->connection(), kLookupSizeSql,
                                   {db::BlobView{encoded.instance}, db::BlobView{encoded.generation},
                                    share_filename_hash(file_name), file_name},
                                   db::read_integer_column);
  if (!size) {
    if (size.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::optional<std::uint64_t>();
    return std::unexpected(share_storage_error(size.error(), health, ReadFailure::Transaction, "lookup-share-size"));
  }
  if (*size < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "convert-share-size"));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*size));
}

std::expected<std::map<SessionHandle, std::uint64_t>, ShareError> read_generation_counts(
    const ShareRepository& repository, const std::vector<SessionHandle>& handles) {
  std::map<SessionHandle, std::uint64_t> counts;
  if (handles.empty()) return counts;
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  for (std::size_t start = 0; start < handles.size(); start += kGenerationCountChunk) {
    std::size_t end = std::min(handles.size(), start + kGenerationCountChunk);
    std::string sql =
        "SELECT session_instance, session_generation, MAX(files-duplicate_files, 0) FROM share_counts WHERE ";
    std::vector<EncodedSessionHandle> encoded;
    std::vector<db::SqlValue> values;
    encoded.reserve(end - start);
    for (std::size_t i = 0; start + i < end; ++i) {
      if (i > 0) sql += " OR ";
      sql += fmt::format("(session_instance=?{} AND session_generation=?{})", 2 * i + 1, 2 * i + 2);
      encoded.emplace_back(handles[start + i]);
    }
    for (const auto& handle : encoded) {
      values.emplace_back(db::BlobView{handle.instance});
      values.emplace_back(db::BlobView{handle.generation});
    }
    auto statement = generation_count_statement(connection, sql, end - start);
    if (!statement) {
      return std::unexpected(
          share_storage_error(statement.error(), health, ReadFailure::Transaction, "prepare-generation-counts"));
    }
    if (auto bound = db::detail::bind_values(connection, statement->get(), values); !bound) {
      return std::unexpected(share_storage_error(bound.error(), health, ReadFailure::Transaction, "query-generation-counts"));
    }
    auto stepped = step_share_rows(
        connection, statement->get(), health, "read-generation-counts",
        [&](const db::Row& row) -> std::expected<void, ShareError> {
          auto instance = row.blob(0);
          auto generation = instance ? row.blob(1) : std::expected<db::Blob, db::SqliteError>(std::unexpected(instance.error()));
          auto count = generation ? row.integer(2) : std::expected<std::int64_t, db::SqliteError>(std::unexpected(generation.error()));
          if (!count) return std::unexpected(share_storage_error(count.error(), health, ReadFailure::Transaction, "read-generation-counts"));
          auto id = decode_session_instance(*instance);
          auto decoded_generation = decode_session_generation(*generation);
          if (!id || !decoded_generation || *count < 0) {
            return std::unexpected(share_value_error(health, ReadFailure::Transaction, "read-generation-counts"));
          }
          counts[SessionHandle{*id, *decoded_generation}] = static_cast<std::uint64_t>(*count);
          return {};
        });
    if (!stepped) return std::unexpected(stepped.error());
  }
  return counts;
}

std::expected<ShareTotals, ShareError> read_generation_totals(const ShareRepository& repository,
                                                              const SessionHandle& handle) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  auto statement = connection.statement(kGenerationTotalsSql);
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, ReadFailure::Transaction, "prepare-generation-totals"));
  }
  EncodedSessionHandle encoded(handle);
  std::array<db::SqlValue, 2> values = {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}};
  auto totals = db::query_prepared_single_row(connection, statement->get(), values, read_share_integer_pair);
  if (!totals) {
    return std::unexpected(share_storage_error(totals.error(), health, ReadFailure::Transaction, "query-generation-totals"));
  }
  if (totals->first < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "read-generation-total-count"));
  if (totals->second < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "read-generation-total-bytes"));
  return ShareTotals{static_cast<std::uint64_t>(totals->first), static_cast<std::uint64_t>(totals->second)};
}

std::expected<std::map<SessionId, std::uint64_t>, ShareError> read_blocked_counts(const ShareRepository& repository) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  auto statement = connection.statement(kBlockedCountsSql);
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, ReadFailure::Transaction, "blocked-counts-prepare"));
  }
  if (sqlite3_bind_parameter_count(statement->get()) != 0) {
    return std::unexpected(share_value_error(health, ReadFailure::Transaction, "blocked-counts-query"));
  }
  std::map<SessionId, std::uint64_t> counts;
  auto stepped = step_share_rows(
      connection, statement->get(), health, "blocked-counts-row",
      [&](const db::Row& row) -> std::expected<void, ShareError> {
        auto instance = row.blob(0);
        auto count = instance ? row.integer(1) : std::expected<std::int64_t, db::SqliteError>(std::unexpected(instance.error()));
        if (!count) return std::unexpected(share_storage_error(count.error(), health, ReadFailure::Transaction, "blocked-counts-row"));
        auto id = decode_session_instance(*instance);
        if (!id) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "blocked-counts-instance"));
        if (*count < 0) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "blocked-counts-value"));
        counts[*id] = static_cast<std::uint64_t>(*count);
        return {};
      });
  if (!stepped) return std::unexpected(stepped.error());
  return counts;
}

std::expected<std::vector<SessionHandle>, ShareError> read_share_holders(const ShareRepository& repository,
                                                                         std::string_view owner_key,
                                                                         std::string_view file_name) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  auto statement = connection.statement(kShareHoldersSql);
  if (!statement) return std::unexpected(share_storage_error(statement.error(), health, ReadFailure::Schema, "prepare-holders"));
  db::detail::ResetOnExit reset(statement->get());
  auto owner = std::span(reinterpret_cast<const std::uint8_t*>(owner_key.data()), owner_key.size());
  std::array<db::SqlValue, 3> values = {db::BlobView{owner}, share_filename_hash(file_name), file_name};
  if (auto bound = db::detail::bind_values(connection, statement->get(), values); !bound) {
    return std::unexpected(share_storage_error(bound.error(), health, ReadFailure::Transaction, "query-holders"));
  }
  std::vector<SessionHandle> holders;
  auto stepped = step_share_rows(
      connection, statement->get(), health, "read-holders", [&](const db::Row& row) -> std::expected<void, ShareError> {
        auto instance = row.blob(0);
        auto generation = instance ? row.blob(1) : std::expected<db::Blob, db::SqliteError>(std::unexpected(instance.error()));
        if (!generation) return std::unexpected(share_storage_error(generation.error(), health, ReadFailure::Transaction, "read-holders"));
        auto id = decode_session_instance(*instance);
        auto decoded_generation = decode_session_generation(*generation);
        if (!id || !decoded_generation) return std::unexpected(share_value_error(health, ReadFailure::Transaction, "read-holders"));
        holders.push_back(SessionHandle{*id, *decoded_generation});
        return {};
      });
  if (!stepped) return std::unexpected(stepped.error());
  return holders;
}

std::optional<std::map<SessionHandle, std::uint64_t>> ShareCountsProvider::read_share_counts(
    const std::vector<SessionHandle>& keys) {
  auto counts = read_generation_counts(repository_, keys);
  if (counts) return std::move(*counts);
  std::fputs(fmt::format("KORVANE_SHARE_COUNT_DEGRADED read-share-counts error_id={}\n", counts.error().error_id()).c_str(),
             stderr);
  return std::nullopt;
}

std::optional<std::vector<SessionHandle>> ShareCountsProvider::read_share_holders(std::string_view owner_name_key,
                                                                                 std::string_view file_name) {
  auto holders = shares::read_share_holders(repository_, owner_name_key, file_name);
  if (holders) return std::move(*holders);
  std::fputs(
      fmt::format("KORVANE_SHARE_HOLDERS_DEGRADED read-share-holders error_id={}\n", holders.error().error_id()).c_str(),
      stderr);
  return std::nullopt;
}

std::shared_ptr<session_registry::ShareCountProvider> share_counts_provider(const ShareRepository& repository) {
  return std::make_shared<ShareCountsProvider>(repository);
}

}  // namespace korvane::shares

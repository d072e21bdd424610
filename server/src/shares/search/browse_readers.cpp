#include "shares/search/browse_readers.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "storage/db/statement.hpp"
#include "shares/repository/share_values.hpp"
#include "shares/search/search_rows.hpp"

namespace korvane::shares {
namespace {

constexpr std::string_view kFindRootSql =
    "SELECT DISTINCT v.created_sequence, vss.session_instance, vss.session_generation, v.filename, v.size, "
    "v.media_class, v.bitrate, v.frequency, v.duration, ?1 FROM shares AS h JOIN share_sessions AS hss ON "
    "hss.session_key=h.session_key JOIN share_sessions AS vss ON vss.owner_key=hss.owner_key JOIN shares AS v ON "
    "v.session_key=vss.session_key AND v.filename_hash=h.filename_hash AND v.filename=h.filename WHERE h.root=?1 AND "
    "hss.owner_key<>?2 AND v.counted=1 AND v.duplicate=0 AND v.created_sequence>?3 ORDER BY v.created_sequence LIMIT "
    "?4";
constexpr std::string_view kHolderRootSql =
    "SELECT s.root FROM share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE ss.owner_key=?1 "
    "AND s.filename_hash=?2 AND s.filename=?3 AND s.root IS NOT NULL ORDER BY ss.session_key LIMIT 1";
constexpr std::uint64_t kBrowseSignedMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

db::BlobView owner_key_blob(std::string_view owner_key) {
  return db::BlobView{std::span(reinterpret_cast<const std::uint8_t*>(owner_key.data()), owner_key.size())};
}

// One browse row, or false when a value has the wrong type or range.
std::expected<BrowseRowView, bool> decode_browse_row(const db::Row& row) {
  auto sequence = row.integer(0);
  auto filename = row.text_view(1);
  auto size = row.integer(2);
  auto media = row.integer(3);
  if (!sequence || !filename || !size || !media || *sequence < 0 || *size < 0) return std::unexpected(false);
  auto bitrate = read_optional_share_u32(row, 4);
  auto frequency = read_optional_share_u32(row, 5);
  auto duration = read_optional_share_u32(row, 6);
  if (!bitrate || !frequency || !duration) return std::unexpected(false);
  return BrowseRowView{static_cast<std::uint64_t>(*sequence), *filename, static_cast<std::uint64_t>(*size),
                       *media, *bitrate, *frequency, *duration};
}

}  // namespace

std::expected<void, ShareError> visit_session_shares(const ShareRepository& repository,
                                                     const session_registry::SessionHandle& session,
                                                     const BrowseRowVisit& visit) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  auto statement = connection.statement(repository.schema().browse_session());
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, ShareStorageFailure::Schema, "prepare-browse"));
  }
  db::detail::ResetOnExit reset(statement->get());
  if (sqlite3_bind_parameter_count(statement->get()) != 2) {
    return std::unexpected(ShareError::storage("query-browse", ShareStorageFailure::Transaction));
  }
  EncodedSessionHandle encoded(session);
  const std::array<db::SqlValue, 2> values = {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}};
  if (auto bound = db::detail::bind_values(connection, statement->get(), values); !bound) {
    return std::unexpected(share_storage_error(bound.error(), health, ShareStorageFailure::Transaction, "query-browse"));
  }
  for (;;) {
    auto has_row = db::detail::step(connection, statement->get());
    if (!has_row) {
      return std::unexpected(share_storage_error(has_row.error(), health, ShareStorageFailure::Transaction, "read-browse"));
    }
    if (!*has_row) return {};
    auto row = decode_browse_row(db::Row(statement->get()));
    if (!row) return std::unexpected(share_value_error(health, ShareStorageFailure::Transaction, "read-browse"));
    if (!visit(*row)) return {};
  }
}

std::expected<SearchPage, ShareError> find_shares_by_root(const ShareRepository& repository, std::string_view owner_key,
                                                          const ShareRoot& root, std::uint64_t cursor,
                                                          std::uint64_t limit) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  auto statement = connection.statement(kFindRootSql);
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, ShareStorageFailure::Schema, "prepare-find-root"));
  }
  db::detail::ResetOnExit reset(statement->get());
  if (cursor > kBrowseSignedMaximum) return std::unexpected(ShareError::storage("convert-find-cursor", ShareStorageFailure::Transaction));
  if (limit > kBrowseSignedMaximum) return std::unexpected(ShareError::storage("convert-find-limit", ShareStorageFailure::Transaction));
  if (sqlite3_bind_parameter_count(statement->get()) != 4) {
    return std::unexpected(ShareError::storage("query-find-root", ShareStorageFailure::Transaction));
  }
  const std::array<db::SqlValue, 4> values = {db::BlobView{root}, owner_key_blob(owner_key),
                                              static_cast<std::int64_t>(cursor), static_cast<std::int64_t>(limit)};
  if (auto bound = db::detail::bind_values(connection, statement->get(), values); !bound) {
    return std::unexpected(share_storage_error(bound.error(), health, ShareStorageFailure::Transaction, "query-find-root"));
  }
  return read_search_page_rows(connection, statement->get(), health, "read-find-root");
}

std::expected<std::optional<ShareRoot>, ShareError> read_holder_root(const ShareRepository& repository,
                                                                     std::string_view owner_key,
                                                                     std::string_view filename) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto& health = repository.health();
  auto& connection = reader->connection();
  auto statement = connection.statement(kHolderRootSql);
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, ShareStorageFailure::Schema, "prepare-holder-root"));
  }
  const std::array<db::SqlValue, 3> values = {owner_key_blob(owner_key), share_filename_hash(filename), filename};
  auto stored = db::query_prepared_single_row(connection, statement->get(), values,
                                              [](const db::Row& row) { return row.blob(0); });
  if (!stored) {
    if (stored.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::optional<ShareRoot>();
    return std::unexpected(share_storage_error(stored.error(), health, ShareStorageFailure::Transaction, "query-holder-root"));
  }
  ShareRoot root{};
  if (stored->size() != root.size()) {
    return std::unexpected(share_value_error(health, ShareStorageFailure::Transaction, "convert-holder-root"));
  }
  std::copy(stored->begin(), stored->end(), root.begin());
  return std::optional<ShareRoot>(root);
}

}  // namespace korvane::shares

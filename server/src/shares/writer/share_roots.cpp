// Content roots of a session's shares (attach after a size check, pick one by a random number,
// clear) and the session's files and bytes totals. Each answers through its reply slot, and only
// when it succeeds.
#include "shares/repository/share_rows.hpp"
#include "shares/writer/share_apply_handlers.hpp"

namespace korvane::share_writer {
namespace {

constexpr std::string_view kAttachRootSql = "UPDATE shares SET root=?2 WHERE created_sequence=?1";
constexpr std::string_view kCountRootedSql = "SELECT COUNT(*) FROM shares WHERE session_key=?1 AND root IS NOT NULL";
constexpr std::string_view kPickRootSql =
    "SELECT root, size FROM shares WHERE session_key=?1 AND root IS NOT NULL ORDER BY root, created_sequence LIMIT 1 "
    "OFFSET ?2";
constexpr std::string_view kRemoveRootSql = "UPDATE shares SET root=NULL WHERE session_key=?1 AND root=?2";
constexpr std::string_view kReadTotalsSql =
    "SELECT COALESCE(SUM(files), 0), COALESCE(SUM(bytes), 0) FROM share_counts WHERE session_instance=?1 AND "
    "session_generation=?2";

struct PickedRow {
  db::Blob root;
  std::int64_t size = 0;
};

}  // namespace

WriterResult<RootStatus> attach_share_root(db::Connection& connection, std::optional<std::int64_t> session_key,
                                           const RootEntry& entry) {
  if (!session_key) return RootStatus::NotFound;
  auto stored = find_stored_share(connection, *session_key, entry.name, "probe-attach");
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return RootStatus::NotFound;
  if ((*stored)->size < 0 || (*stored)->size != entry.expected_size) return RootStatus::SizeMismatch;
  auto attached =
      db::execute_statement(connection, kAttachRootSql, {(*stored)->created_sequence, db::BlobView{entry.root}});
  if (!attached) return std::unexpected(writer_step_error(attached.error(), "attach-root"));
  return RootStatus::Attached;
}

WriterResult<RootPicked> pick_root_at(db::Connection& connection, std::int64_t session_key, std::uint64_t offset) {
  auto row = db::query_single_row(connection, kPickRootSql, {session_key, static_cast<std::int64_t>(offset)},
                                  [](const db::Row& row) -> std::expected<PickedRow, db::SqliteError> {
                                    auto root = row.blob(0);
                                    if (!root) return std::unexpected(root.error());
                                    auto size = row.integer(1);
                                    if (!size) return std::unexpected(size.error());
                                    return PickedRow{std::move(*root), *size};
                                  });
  if (!row) return std::unexpected(writer_step_error(row.error(), "pick-root"));
  if (row->root.size() != 32) return std::unexpected(writer_value_error("convert-root"));
  if (row->size < 0) return std::unexpected(writer_value_error("convert-root-size"));
  RootPicked picked;
  std::copy(row->root.begin(), row->root.end(), picked.root.begin());
  picked.size = static_cast<std::uint64_t>(row->size);
  return picked;
}

WriterResult<void> attach_roots(db::Connection& connection, const AttachRoots& command) {
  auto session_key = select_share_session_key(connection, command.session);
  if (!session_key) return std::unexpected(session_key.error());
  std::vector<RootStatus> statuses;
  statuses.reserve(command.entries.size());
  for (const auto& entry : command.entries) {
    auto status = attach_share_root(connection, *session_key, entry);
    if (!status) return std::unexpected(status.error());
    statuses.push_back(*status);
  }
  command.reply->store(std::move(statuses));
  return {};
}

WriterResult<void> pick_root(db::Connection& connection, const PickRoot& command) {
  auto session_key = select_share_session_key(connection, command.session);
  if (!session_key) return std::unexpected(session_key.error());
  if (!*session_key) {
    command.reply->store(RootNone{});
    return {};
  }
  auto count = db::query_single_row(connection, kCountRootedSql, {**session_key}, db::read_integer_column);
  if (!count) return std::unexpected(writer_step_error(count.error(), "count-rooted"));
  if (*count < 1) {
    command.reply->store(RootNone{});
    return {};
  }
  auto picked = pick_root_at(connection, **session_key, command.random % static_cast<std::uint64_t>(*count));
  if (!picked) return std::unexpected(picked.error());
  command.reply->store(*picked);
  return {};
}

WriterResult<void> remove_root(db::Connection& connection, const RemoveRoot& command) {
  auto session_key = select_share_session_key(connection, command.session);
  if (!session_key) return std::unexpected(session_key.error());
  if (!*session_key) {
    command.reply->store(RootsRemoved{0});
    return {};
  }
  auto removed = db::execute_statement(connection, kRemoveRootSql, {**session_key, db::BlobView{command.root}});
  if (!removed) return std::unexpected(writer_step_error(removed.error(), "remove-root"));
  command.reply->store(RootsRemoved{static_cast<std::uint64_t>(*removed)});
  return {};
}

WriterResult<void> read_totals(db::Connection& connection, const ReadTotals& command) {
  EncodedSessionHandle encoded(command.session);
  auto totals = db::query_single_row(connection, kReadTotalsSql,
                                     {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}},
                                     shares::read_share_integer_pair);
  if (!totals) return std::unexpected(writer_step_error(totals.error(), "read-share-totals"));
  if (totals->first < 0 || totals->second < 0) return std::unexpected(writer_value_error("negative-share-totals"));
  command.reply->store(
      shares::ShareTotals{static_cast<std::uint64_t>(totals->first), static_cast<std::uint64_t>(totals->second)});
  return {};
}

}  // namespace korvane::share_writer
